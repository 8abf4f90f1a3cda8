// The child's side of a start, between vfork and exec. It may share the
// launcher's memory and stack, so it makes system calls only and writes into
// nothing but the buffers the launcher prepared for it; and it may have a
// copy of them instead (where vfork is a fork), so it reports a failed start
// through a pipe, never through memory.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"

extern char** environ;

namespace {

void SetDisposition(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigaction(signal, &action, nullptr);
}

// The terminal's stop signals stay blocked in the child, as the launcher
// held them, except for each exec: a child stopped before its exec holds
// the launcher inside vfork, where it cannot follow the stop, and the job
// would hang. Those that came meanwhile are dropped: a Ctrl+Z just then
// stops nothing, one after the exec stops the command.
int Exec(const char* path, char** words, const sigset_t* stops) {
  struct timespec none = {0, 0};
  while (sigtimedwait(stops, nullptr, &none) > 0) {
  }
  sigprocmask(SIG_UNBLOCK, stops, nullptr);
  execve(path, words, environ);
  int error = errno;
  sigprocmask(SIG_BLOCK, stops, nullptr);
  return error;
}

// Runs path. A file the kernel cannot run (no "#!" line) runs as a shell
// script, as execvp and every shell run it. Returns only on failure: the
// error.
int Run(const char* path, char** words, const sigset_t* stops) {
  int error = Exec(path, words, stops);
  if (error == ENOEXEC) {
    static char shell[] = "/bin/sh";
    char** shellWords = words - 1;
    shellWords[0] = shell;
    shellWords[1] = const_cast<char*>(path);
    error = Exec(shell, shellWords, stops);
  }
  return error;
}

// execvp's search: each PATH entry in turn (an empty one is the current
// directory) until one runs; past an entry that lacks the program or may not
// be searched. Ends with EACCES where some entry refused, ENOENT otherwise.
int Search(char** words, const char* searchPath, char* buffer,
           const sigset_t* stops) {
  const char* name = words[0];
  if (name[0] == '\0') {
    return ENOENT;
  }
  if (strchr(name, '/') != nullptr) {
    return Run(name, words, stops);
  }
  size_t nameLength = strlen(name);
  bool refused = false;
  for (const char* entry = searchPath;; ++entry) {
    const char* end = strchr(entry, ':');
    size_t length = end != nullptr ? (size_t)(end - entry) : strlen(entry);
    char* out = buffer;
    if (length == 0) {
      *out++ = '.';
    }
    for (size_t i = 0; i < length; ++i) {
      *out++ = entry[i];
    }
    *out++ = '/';
    memcpy(out, name, nameLength + 1);
    int error = Run(buffer, words, stops);
    switch (error) {
      case EACCES:
        refused = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        return error;
    }
    if (end == nullptr) {
      return refused ? EACCES : ENOENT;
    }
    entry = end;
  }
}

}  // namespace

void TarryExecChild(char** words, const char* searchPath, char* searchBuffer,
                    int errorFd) {
  // exec keeps ignored signals ignored and resets caught ones, so only the
  // two the launcher changed for itself need their caller's disposition.
  if (!gTarryCallerSignals.pipeIgnored) {
    SetDisposition(SIGPIPE, SIG_DFL);
  }
  if (gTarryCallerSignals.childIgnored) {
    SetDisposition(SIGCHLD, SIG_IGN);
  }
  // Nothing else blocked: the command starts with an empty mask.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTSTP);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  sigprocmask(SIG_SETMASK, &stops, nullptr);
  int error = Search(words, searchPath, searchBuffer, &stops);
  // SIGPIPE may be back at its default by now, but this write cannot raise
  // it: the child holds the pipe's read end itself (vfork copies the
  // descriptor table), and the launcher keeps its own until it has read.
  // Nor can it be cut short: an empty pipe takes four bytes at once.
  write(errorFd, &error, sizeof error);
  _exit(127);
}
