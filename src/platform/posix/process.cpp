// Process services: the raw command line, starting a child, waiting for it,
// its exit status and the launcher's own end.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"
#include "words.h"

static int gArgc;
static char** gArgv;
static char* gCommandLine;

void TarryRecordArguments(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

// POSIX hands over the arguments already split, so the raw line is rebuilt
// as the user typed it: arguments joined by single spaces. A bracket
// expression quoted as one argument thus arrives with its inner quotes.
LPSTR WINAPI GetCommandLineA(void) {
  if (gCommandLine != nullptr) {
    return gCommandLine;
  }
  size_t size = 1;
  for (int i = 0; i < gArgc; ++i) {
    size += strlen(gArgv[i]) + 1;
  }
  gCommandLine = static_cast<char*>(malloc(size));
  if (gCommandLine == nullptr) {
    static char empty[] = "";
    return empty;
  }
  char* out = gCommandLine;
  for (int i = 0; i < gArgc; ++i) {
    if (i > 0) {
      *out++ = ' ';
    }
    size_t length = strlen(gArgv[i]);
    memcpy(out, gArgv[i], length);
    out += length;
  }
  *out = '\0';
  return gCommandLine;
}

// execvp's default search path, for an environment without PATH.
static const char kDefaultSearchPath[] = "/bin:/usr/bin";

// Reads the report of a failed start from the pipe: true with *error set,
// false at end of file, which says the exec succeeded.
static bool ReadFailure(int fd, int* error) {
  ssize_t got = 0;
  do {
    got = read(fd, error, sizeof *error);
  } while (got < 0 && errno == EINTR);
  return got == (ssize_t)sizeof *error;
}

// Starts words[0] as execvp finds it; 0, or the reason it could not start.
// vfork, not posix_spawn: the child must get back signals the caller
// ignored, and a file without "#!" must run through /bin/sh, which
// posix_spawnp does not do. The child reports a failed start through a
// close-on-exec pipe, not through memory: where vfork is a fork (valgrind,
// QEMU's user-mode emulator) nothing it stores reaches the launcher. Either
// way the result is known on return.
static int Spawn(pid_t* pid, char** words, const char* searchPath,
                 char* searchBuffer) {
  pid_t launcher = getpid();
  // With a standard descriptor closed the pipe may take its number; exec
  // closes both ends, so the program still finds it closed.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    return errno;
  }
  // The child calls nothing but system calls and returns from nothing.
  // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.vfork)
  pid_t child = vfork();
  if (child == 0) {
    // It ends in exec or _exit; before that it makes system calls only.
    // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
    TarryExecChild(words, searchPath, searchBuffer, ends[1], launcher);
  }
  int error = child < 0 ? errno : 0;
  *pid = child;
  // Only the child's copy of the write end is left, so the read ends when
  // the exec closes it. The read end stays open until the read is done, so
  // the child's report always finds a reader.
  close(ends[1]);
  if (child > 0 && ReadFailure(ends[0], &error)) {
    waitpid(child, nullptr, 0);
  }
  close(ends[0]);
  return error;
}

// The command line is split by shell quoting rules and its first word found
// as execvp finds it. Whether the program could start is known before this
// returns.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                           DWORD, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  // The application name, when given, is the program itself; only the
  // search of the command text's first word is offered.
  if (lpApplicationName != nullptr || lpCommandLine == nullptr ||
      lpCurrentDirectory != nullptr || lpProcessInformation == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  size_t length = strlen(lpCommandLine);
  size_t maxWords = TarryMaxWords(length);
  // One slot before the words, where a script's /bin/sh goes.
  size_t wordsBytes = (maxWords + 2) * sizeof(char*);
  size_t storageBytes = TarryWordStorageSize(length);
  const char* searchPath = getenv("PATH");
  if (searchPath == nullptr) {
    searchPath = kDefaultSearchPath;
  }
  // Then the words' bytes, then room for a PATH entry (or "." for an empty
  // one, hence the third byte), "/", the program's name (no longer than the
  // text) and its NUL.
  char* block = static_cast<char*>(
      malloc(wordsBytes + storageBytes + strlen(searchPath) + length + 3));
  TarryProcess* process =
      static_cast<TarryProcess*>(malloc(sizeof(TarryProcess)));
  if (block == nullptr || process == nullptr) {
    free(block);
    free(process);
    errno = ENOMEM;
    return FALSE;
  }
  // The word pointers come first in the block, so they are aligned.
  char** words = reinterpret_cast<char**>(block) + 1;
  int count =
      TarrySplitWords(lpCommandLine, block + wordsBytes, words, maxWords);
  // Decided before the start: a child that takes the terminal at once would
  // otherwise win the race.
  TarryHoldForJob();
  TarryBeginJob(&process->job);
  pid_t pid = -1;
  int rc = count > 0 ? Spawn(&pid, words, searchPath,
                             block + wordsBytes + storageBytes)
                     : ENOENT;
  free(block);
  if (rc != 0) {
    TarryEndJob(0);
    free(process);
    errno = rc;
    return FALSE;
  }
  process->handle.kind = kTarryProcessHandle;
  process->handle.fd = -1;
  process->job.pid = pid;
  lpProcessInformation->hProcess = process;
  lpProcessInformation->hThread = nullptr;
  lpProcessInformation->dwProcessId = (DWORD)pid;
  lpProcessInformation->dwThreadId = 0;
  return TRUE;
}

static TarryProcess* AsProcess(HANDLE handle) {
  TarryHandle* header = static_cast<TarryHandle*>(handle);
  if (header == nullptr || handle == INVALID_HANDLE_VALUE ||
      header->kind != kTarryProcessHandle) {
    return nullptr;
  }
  return reinterpret_cast<TarryProcess*>(header);
}

// The launcher waits without a time limit, and nothing else: a bounded wait
// fails as unsupported. A child that stops takes the launcher with it.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  TarryProcess* process = AsProcess(hHandle);
  if (process == nullptr || dwMilliseconds != INFINITE) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  return TarryWaitForJob(&process->job) == 1 ? WAIT_OBJECT_0 : WAIT_FAILED;
}

// The status of a child that the wait above has seen end; a child ended by
// signal N reports 128 + N, as shells do. Before that wait it fails.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  TarryProcess* process = AsProcess(hProcess);
  if (process == nullptr || lpExitCode == nullptr || !process->job.ended) {
    errno = EINVAL;
    return FALSE;
  }
  int status = process->job.waitStatus;
  if (WIFSIGNALED(status)) {
    *lpExitCode = 128u + (DWORD)WTERMSIG(status);
  } else {
    *lpExitCode = (DWORD)WEXITSTATUS(status);
  }
  return TRUE;
}

// Frees a process handle's record. As on Windows, the process itself runs
// on. The launcher keeps its handle until it ends; the layer's own tests
// close what they open.
BOOL WINAPI CloseHandle(HANDLE hObject) {
  TarryProcess* process = AsProcess(hObject);
  if (process == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  free(process);
  return TRUE;
}

// POSIX keeps only the low 8 bits of a status, so -1 becomes 255.
void WINAPI ExitProcess(UINT uExitCode) { _exit((int)(uExitCode & 0xFFu)); }
