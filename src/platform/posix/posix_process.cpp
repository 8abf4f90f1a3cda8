// Process services: the raw command line, starting a child, waiting for it,
// its exit status and the launcher's own end.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"
#include "words.h"

extern char** environ;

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
    static char empty[1];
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

static int SpawnWords(pid_t* pid, LPCSTR program, char** words) {
  posix_spawnattr_t attributes;
  int rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    return rc;
  }
  // The child starts clean: every signal at its default (the launcher
  // ignores SIGPIPE) and nothing blocked.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (program != nullptr) {
    rc = posix_spawn(pid, program, nullptr, &attributes, words, environ);
  } else {
    rc = posix_spawnp(pid, words[0], nullptr, &attributes, words, environ);
  }
  posix_spawnattr_destroy(&attributes);
  return rc;
}

// The command line is split by shell quoting rules and its first word found
// as execvp finds it. Whether the program could start is known before this
// returns: posix_spawn reports a failed exec as its result.
BOOL WINAPI CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine,
                           LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                           DWORD, LPVOID, LPCSTR lpCurrentDirectory,
                           LPSTARTUPINFOA,
                           LPPROCESS_INFORMATION lpProcessInformation) {
  LPCSTR text = lpCommandLine != nullptr ? lpCommandLine : lpApplicationName;
  if (text == nullptr || lpCurrentDirectory != nullptr ||
      lpProcessInformation == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  size_t length = strlen(text);
  size_t maxWords = TarryMaxWords(length);
  size_t wordsBytes = (maxWords + 1) * sizeof(char*);
  char* block =
      static_cast<char*>(malloc(wordsBytes + TarryWordStorageSize(length)));
  TarryHandle* handle = static_cast<TarryHandle*>(malloc(sizeof(TarryHandle)));
  if (block == nullptr || handle == nullptr) {
    free(block);
    free(handle);
    errno = ENOMEM;
    return FALSE;
  }
  // The word pointers come first in the block, so they are aligned.
  char** words = reinterpret_cast<char**>(block);
  int count = TarrySplitWords(text, block + wordsBytes, words, maxWords);
  pid_t pid = -1;
  int rc = count > 0 ? SpawnWords(&pid, lpApplicationName, words) : ENOENT;
  free(block);
  if (rc != 0) {
    free(handle);
    errno = rc;
    return FALSE;
  }
  handle->kind = kTarryProcessHandle;
  handle->fd = -1;
  handle->pid = pid;
  handle->waitStatus = 0;
  handle->reaped = 0;
  handle->heldTerminal = tcgetpgrp(STDIN_FILENO) == getpgrp();
  lpProcessInformation->hProcess = handle;
  lpProcessInformation->hThread = nullptr;
  lpProcessInformation->dwProcessId = (DWORD)pid;
  lpProcessInformation->dwThreadId = 0;
  return TRUE;
}

static TarryHandle* AsProcess(HANDLE handle) {
  TarryHandle* process = static_cast<TarryHandle*>(handle);
  if (process == nullptr || handle == INVALID_HANDLE_VALUE ||
      process->kind != kTarryProcessHandle) {
    return nullptr;
  }
  return process;
}

// Waits for the child and keeps its status; 1 once reaped, -1 on error.
static int Reap(TarryHandle* process) {
  while (!process->reaped) {
    int status = 0;
    pid_t rc = waitpid(process->pid, &status, 0);
    if (rc == process->pid) {
      process->waitStatus = status;
      process->reaped = 1;
    } else if (errno != EINTR) {
      return -1;
    }
  }
  return 1;
}

// A child that took the terminal for a process group of its own (an
// interactive shell does) and ended leaves the terminal with that group, and
// the pause's read would stop the launcher. Take it back as a shell does
// after a job, where the launcher held it when the child started and it is
// now with the child's group or with a group that no longer exists.
static void ReclaimTerminal(const TarryHandle* process) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  if (!process->heldTerminal || holder <= 0 || holder == getpgrp() ||
      (holder != process->pid && kill(-holder, 0) == 0)) {
    return;
  }
  // As a background group the launcher would otherwise be stopped for it.
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The launcher waits without a time limit, and nothing else: a bounded wait
// fails as unsupported.
DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  TarryHandle* process = AsProcess(hHandle);
  if (process == nullptr || dwMilliseconds != INFINITE) {
    errno = EINVAL;
    return WAIT_FAILED;
  }
  if (Reap(process) != 1) {
    return WAIT_FAILED;
  }
  ReclaimTerminal(process);
  return WAIT_OBJECT_0;
}

// The status of a child that the wait above has seen end; a child ended by
// signal N reports 128 + N, as shells do. Before that wait it fails.
BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
  TarryHandle* process = AsProcess(hProcess);
  if (process == nullptr || lpExitCode == nullptr || !process->reaped) {
    errno = EINVAL;
    return FALSE;
  }
  if (WIFSIGNALED(process->waitStatus)) {
    *lpExitCode = 128u + (DWORD)WTERMSIG(process->waitStatus);
  } else {
    *lpExitCode = (DWORD)WEXITSTATUS(process->waitStatus);
  }
  return TRUE;
}

// Frees a process handle's record. As on Windows, the process itself runs
// on. The launcher keeps its handle until it ends; the layer's own tests
// close what they open.
BOOL WINAPI CloseHandle(HANDLE hObject) {
  TarryHandle* process = AsProcess(hObject);
  if (process == nullptr) {
    errno = EINVAL;
    return FALSE;
  }
  free(process);
  return TRUE;
}

// POSIX keeps only the low 8 bits of a status, so -1 becomes 255.
void WINAPI ExitProcess(UINT uExitCode) { _exit((int)(uExitCode & 0xFFu)); }
