// What the POSIX layer's files share with each other; not seen by the core.
#pragma once

#include <sys/types.h>
#include <termios.h>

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

// What a HANDLE points to on POSIX: a descriptor, or the start of a
// TarryProcess.
struct TarryHandle {
  int kind;
  int fd;
};

// The child's job, kept as a shell keeps one for each job it starts; the
// launcher decides from it, never from what the system looks like at one
// moment. Only the wait (jobs.cpp) changes it after the start.
//
//   what waitpid reports        | the job's state after it
//   ----------------------------+--------------------------------------------
//   (the start)                 | running; the terminal's settings recorded
//                               | where the launcher's group held it
//   stopped, the job in the     | stopped; hadTerminal: the child's group
//     foreground               |   holds the terminal, or asked for it
//   stopped, the job in the     | stopped; hadTerminal as it was (the shell
//     background               |   holds the terminal after bg)
//   continued                   | running
//   ended                       | ended, with its wait status
//
// "In the foreground": the terminal is the launcher's group's or the
// child's group's. "Asked for it": a child of a group of its own stopped
// on reading, writing or taking the terminal while the launcher's group
// held it; it gets the terminal and goes on, and nothing else stops. A stop
// report is acted on only once every report that came after it has been
// read: one taken just before the launcher itself was stopped is stale
// once both are continued.
struct TarryJob {
  pid_t pid;
  // The child's group at its last stop: the launcher's own, or one the
  // child made.
  pid_t group;
  int stopped;
  int stopSignal;
  int ended;
  int waitStatus;
  // The launcher's group held the terminal on standard input at the start.
  int heldTerminal;
  // The child's group held it when the job last ran in the foreground.
  int hadTerminal;
  // The terminal's settings at the start, where heldTerminal; handed back
  // when the child is killed by a signal, as shells do.
  int hasSettings;
  struct termios settings;
  // When the launcher last continued a stop that no shell could see (ms,
  // monotonic; 0: never).
  long resumedMs;
};

// A process handle.
struct TarryProcess {
  TarryHandle handle;
  TarryJob job;
};

// The descriptor behind a file handle, or -1 for anything else.
int TarryHandleFd(void* handle);

// read() that waits on a descriptor another program left non-blocking.
ssize_t TarryReadWaiting(int fd, void* buffer, size_t size);

// Shows again what the launcher last wrote to standard output, where that
// is a terminal: the pause's prompt, after a shell wrote over it while the
// launcher was stopped. Safe in a signal handler.
void TarryShowAgain(void);

// Whether reads on fd take whole keys: the pause has its terminal at mode 0.
bool TarryWholeKeys(int fd);
// Takes the rest of the key whose first byte a read on terminal fd returned.
void TarryTakeRestOfKey(int fd, unsigned char first);

// Runs in the child between vfork and exec: gives back the caller's signal
// dispositions and, at the exec itself, an empty mask (the terminal's stop
// signals stay held until then), then runs words[0] as execvp finds it,
// including a file without "#!" through /bin/sh. On failure writes errno,
// an int, to errorFd (a close-on-exec pipe's write end) and ends the child.
// searchBuffer holds PATH's longest entry plus the name and two bytes;
// words[-1] must be free for the shell's argv.
[[noreturn]] void TarryExecChild(char** words, const char* searchPath,
                                 char* searchBuffer, int errorFd);

// Just before the child starts, a job of nothing yet: whether the
// launcher's group holds the terminal, and its settings if so. The caller
// sets pid once the child has started. From here until the child has
// ended, the terminal's stop signals are held off the launcher (blocked;
// the child starts with nothing blocked), so that they stop it only
// through its child.
void TarryBeginJob(TarryJob* job);
// Drops the stop signals that came while held and puts the caller's mask
// back: the wait does so once the child has ended, the caller where the
// start failed.
void TarryReleaseStops(void);
// Waits for the child to end, as a shell waits for a job in the foreground:
// a child that stops stops the launcher too, with the terminal back from the
// child's group, and is continued with it. Once it has ended, takes the
// terminal back where the child's jobs left it to nobody the caller knows,
// and hands back the settings of the start where a signal killed the child.
// 1 once ended, -1 where the child cannot be waited for.
int TarryWaitForJob(TarryJob* job);
