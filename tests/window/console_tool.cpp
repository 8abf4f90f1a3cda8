// A Windows helper of the window suite, run under Wine beside the launcher:
//   alive             exit 0 when standard input is a working console
//                     (Wine sometimes hands a new window dead handles),
//                     else 1
//   screen EXE FILE   attach to the console of the running process named
//                     EXE and write to FILE its input mode as
//                     "mode:0x%lX\n", then the screen's lines up to the
//                     cursor, trailing blanks cut; exit 0, or 1 when there
//                     is no such process or console
//   keep EXE GO       attach to the console of the running process named
//                     EXE, say so by writing the file GO-attached, and stay
//                     on it (it outlives the process) until a file GO
//                     exists; then write to GO-left the characters of the
//                     keys still in its input, and exit 0 (1 as above)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

DWORD FindProcess(const char* exeName) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32First(snapshot, &entry); more && found == 0;
       more = Process32Next(snapshot, &entry)) {
    if (lstrcmpiA(entry.szExeFile, exeName) == 0) {
      found = entry.th32ProcessID;
    }
  }
  CloseHandle(snapshot);
  return found;
}

int Alive() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) ? 0 : 1;
}

// Leaves this process's console for that of the running process named
// exeName; false where there is no such process or console.
bool AttachToConsoleOf(const char* exeName) {
  DWORD pid = FindProcess(exeName);
  FreeConsole();
  return pid != 0 && AttachConsole(pid);
}

// The console's input (CONIN$) or screen (CONOUT$).
HANDLE OpenConsole(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     0, nullptr);
}

bool WriteWhole(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) {
    return false;
  }
  fwrite(text.data(), 1, text.size(), file);
  return fclose(file) == 0;
}

int Screen(const char* exeName, const char* path) {
  if (!AttachToConsoleOf(exeName)) {
    return 1;
  }
  HANDLE in = OpenConsole("CONIN$");
  HANDLE out = OpenConsole("CONOUT$");
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleMode(in, &mode) || !GetConsoleScreenBufferInfo(out, &info)) {
    return 1;
  }
  char text[32];
  snprintf(text, sizeof text, "mode:0x%lX\n", (unsigned long)mode);
  std::string report = text;
  std::string line(info.dwSize.X, ' ');
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    DWORD got = 0;
    COORD at = {0, row};
    ReadConsoleOutputCharacterA(out, &line[0], info.dwSize.X, at, &got);
    size_t end = got;
    while (end > 0 && line[end - 1] == ' ') {
      --end;
    }
    report.append(line, 0, end);
    report += '\n';
  }
  return WriteWhole(path, report) ? 0 : 1;
}

int Keep(const char* exeName, const std::string& go) {
  // Wine's console now and then refuses an attach, or its input, for a
  // moment (the screen tool has just left it), where the screen tool's
  // callers simply look again: the keeper tries again for up to 5 s.
  HANDLE in = INVALID_HANDLE_VALUE;
  for (ULONGLONG end = GetTickCount64() + 5000;
       in == INVALID_HANDLE_VALUE && GetTickCount64() < end; Sleep(50)) {
    if (AttachToConsoleOf(exeName)) {
      in = OpenConsole("CONIN$");
    }
  }
  if (in == INVALID_HANDLE_VALUE || !WriteWhole(go + "-attached", "")) {
    return 1;
  }
  while (GetFileAttributesA(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Sleep(50);
  }
  // Peeked, not read: what is left stays for nobody, as it would.
  std::string left;
  INPUT_RECORD records[256];
  DWORD count = 0;
  if (PeekConsoleInputA(in, records, 256, &count)) {
    for (DWORD i = 0; i < count; ++i) {
      const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
      if (records[i].EventType == KEY_EVENT && key.bKeyDown &&
          key.uChar.AsciiChar != 0) {
        left += key.uChar.AsciiChar;
      }
    }
  }
  return WriteWhole(go + "-left", left) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "alive") == 0) {
    return Alive();
  }
  if (argc == 4 && strcmp(argv[1], "screen") == 0) {
    return Screen(argv[2], argv[3]);
  }
  if (argc == 4 && strcmp(argv[1], "keep") == 0) {
    return Keep(argv[2], argv[3]);
  }
  fprintf(stderr,
          "usage: console_tool alive | screen EXE FILE | keep EXE GO\n");
  return 2;
}
