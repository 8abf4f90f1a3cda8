// The child's side of a start, between vfork and exec. It may share the
// launcher's memory and stack, so it makes system calls only and writes into
// nothing but the buffers the launcher prepared for it; and it may have a
// copy of them instead (where vfork is a fork), so it reports a failed start
// through a pipe, never through memory.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"

extern char** environ;

namespace {

int Exec(const char* path, char** words) {
  execve(path, words, environ);
  return errno;
}

// Runs path. A file the kernel cannot run (no "#!" line) runs as a shell
// script, as execvp and every shell run it. Returns only on failure: the
// error.
int Run(const char* path, char** words) {
  int error = Exec(path, words);
  if (error == ENOEXEC) {
    static char shell[] = "/bin/sh";
    char** shellWords = words - 1;
    shellWords[0] = shell;
    shellWords[1] = const_cast<char*>(path);
    error = Exec(shell, shellWords);
  }
  return error;
}

// execvp's search: each PATH entry in turn until one runs; past an entry that
// lacks the program or may not be searched. An empty entry is the current
// directory, taken as "./NAME" (as bash does, where execvp takes "NAME"), so
// that a script named "-e" is no option to its interpreter. Ends with EACCES
// where some entry refused, ENOENT otherwise.
int Search(char** words, const char* searchPath, char* buffer) {
  const char* name = words[0];
  if (name[0] == '\0') {
    return ENOENT;
  }
  if (strchr(name, '/') != nullptr) {
    return Run(name, words);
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
    int error = Run(buffer, words);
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
                    int errorFd, pid_t launcher) {
  TarryChildSignals(launcher);
  int error = Search(words, searchPath, searchBuffer);
  // SIGPIPE may be back at its default by now, but this write cannot raise
  // it: the child holds the pipe's read end itself (vfork copies the
  // descriptor table), and the launcher keeps its own until it has read.
  // Nor can it be cut short: an empty pipe takes four bytes at once.
  write(errorFd, &error, sizeof error);
  _exit(127);
}
