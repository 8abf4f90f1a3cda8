// What the POSIX layer's files share with each other; not seen by the core.
#pragma once

#include <sys/types.h>

// Records the arguments that GetCommandLineA joins; called by the layer's
// main before the launcher's entry function runs.
void TarryRecordArguments(int argc, char** argv);

enum TarryHandleKind { kTarryFileHandle = 1, kTarryProcessHandle = 2 };

// What a HANDLE points to on POSIX: a descriptor or a started child.
struct TarryHandle {
  int kind;
  int fd;
  pid_t pid;
  int waitStatus;
  int reaped;
  // The launcher's group had the terminal on standard input when the child
  // started.
  int heldTerminal;
};

// The descriptor behind a file handle, or -1 for anything else.
int TarryHandleFd(void* handle);
