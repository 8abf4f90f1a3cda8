// tarryrun: runs the command between the first "[" and the first "]" of its
// raw command line, waits for it, pauses for one key and exits with the
// command's status.
#include "bracket.h"
#include "platform.h"
#include "start_failure.h"
#include "wait_for_keystroke.h"

// The exit-status contract: the child's status passes through unchanged;
// the launcher's own failures end with all 32 bits set.
static const UINT kLaunchFailed = (UINT)-1;

static const CHAR kUsage[] =
    "could not find bracketed commandline\n"
    "usage: tarryrun [command line]\n";

static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOA) == 68,
              "the 32-bit start-up record must be 68 bytes");

static void WriteOut(LPCSTR bytes, int count) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, (DWORD)count, &written,
            nullptr);
}

[[noreturn]] static void PauseAndExit(UINT status) {
  WaitForKeystroke();
  ExitProcess(status);
}

int main(int, char**, char**) {
  LPSTR command = ExtractCommand(GetCommandLineA());
  if (command == nullptr) {
    WriteOut(kUsage, lstrlenA(kUsage));
    PauseAndExit(kLaunchFailed);
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    CHAR message[TARRY_MESSAGE_BUFFER_SIZE];
    int length = FormatStartFailure(message, command);
    WriteOut(message, length);
    PauseAndExit(kLaunchFailed);
  }

  WaitForSingleObject(process.hProcess, INFINITE);
  // Should the query ever fail, the launcher reports a failure rather than
  // an invented success.
  DWORD status = kLaunchFailed;
  GetExitCodeProcess(process.hProcess, &status);
  PauseAndExit(status);
}
