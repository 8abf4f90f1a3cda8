// What the POSIX layer's files share with each other; not seen by the core.
#pragma once

#include <sys/types.h>

// Records the arguments that GetCommandLineA joins; called by the layer's
// main before the launcher's entry function runs.
void TarryRecordArguments(int argc, char** argv);

// The two signals the launcher changes for itself at start (it ignores
// SIGPIPE and takes SIGCHLD to its default), as the caller handed them over:
// the child gets them back so. Every other disposition passes to the child
// untouched, as exec passes it.
struct TarryCallerSignals {
  bool pipeIgnored;
  bool childIgnored;
};
extern TarryCallerSignals gTarryCallerSignals;

enum TarryHandleKind { kTarryFileHandle = 1, kTarryProcessHandle = 2 };

// What a HANDLE points to on POSIX: a descriptor or a started child.
struct TarryHandle {
  int kind;
  int fd;
  pid_t pid;
  int waitStatus;
  int reaped;
  // The launcher's group had the terminal on standard input just before the
  // child started.
  int heldTerminal;
};

// The descriptor behind a file handle, or -1 for anything else.
int TarryHandleFd(void* handle);

// read() that waits on a descriptor another program left non-blocking.
ssize_t TarryReadWaiting(int fd, void* buffer, size_t size);

// Whether reads on fd take whole keys: the pause has its terminal at mode 0.
bool TarryWholeKeys(int fd);
// Takes the rest of the key whose first byte a read on terminal fd returned.
void TarryTakeRestOfKey(int fd, unsigned char first);

// Runs in the child between vfork and exec: gives back the caller's signal
// dispositions and an empty mask, then runs words[0] as execvp finds it,
// including a file without "#!" through /bin/sh. On failure writes errno,
// an int, to errorFd (a close-on-exec pipe's write end) and ends the child.
// searchBuffer holds PATH's longest entry plus the name and two bytes;
// words[-1] must be free for the shell's argv.
[[noreturn]] void TarryExecChild(char** words, const char* searchPath,
                                 char* searchBuffer, int errorFd);

// The terminal between the launcher and its child, as a shell hands it
// between itself and a job.
int TarryHoldsTerminal(void);
// The child stopped with signal: stop the launcher the same way, with the
// terminal back from the child's group; once continued, hand it back and
// continue the child.
void TarryFollowStop(const TarryHandle* process, int signal);
// After the child has ended: take the terminal back where the child's jobs
// left it to nobody the caller knows.
void TarryReclaimTerminal(const TarryHandle* process);
