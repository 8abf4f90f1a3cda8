// What the POSIX layer's files share with each other; not seen by the core.
// Each file calls only the files below it here, never one above:
//
//   main.cpp      the process entry
//   process.cpp   the command line, the start, the wait, the exit status
//   console.cpp   console modes: the pause begins and ends
//   input.cpp     standard input: reads, a key at a time during the pause
//   exec.cpp      the child's side of a start, between vfork and exec
//   jobs.cpp      the child's job: stops followed, the terminal handed over
//   signals.cpp   every signal of the launcher, from the start to the exit
//   terminal.cpp  the terminal's settings during the pause, the foreground
//   proc.cpp      /proc: a process's parent, group and session
//   output.cpp    standard output: writes, and the last one shown again
//   keys.cpp      the rest of a key whose first byte was read
//   handles.cpp   standard handles and the descriptors behind them
//   words.cpp, format.cpp: text alone (split, format, length)
//
// The launcher's run, as the states of its one owner of signals:
//
//   state   | what the launcher does     | its signals
//   --------+----------------------------+-----------------------------------
//   idle    | takes its command line;    | as the caller left them
//           | the usage message          |
//   job     | starts the command and     | all held (blocked), and taken by
//           | waits for it; follows its  | the wait: a stop as its share of
//           | stops (table at TarryJob)  | the command's; one that would end
//           |                            | it, sent by a process, passed on
//           |                            | to the command; from the terminal
//           |                            | (Ctrl+C), ending it at once, or
//           |                            | once a command that survives it
//           |                            | has ended by the hang-up it sends
//   after   | the command has ended, or  | the caller's mask; on its
//           | failed to start: message   | terminal, the pause's handlers: a
//           | and prompt                 | stop (also one still held from
//           |                            | the job) hands back and shows the
//           |                            | prompt again; one that ends, ends
//   paused  | its settings on the        | the same handlers; a continue
//           | terminal, waits for a key  | after SIGSTOP, seen by the wait,
//           |                            | puts the settings on again and
//           |                            | shows the prompt again
//   (exit)  | the settings handed back   | as the caller left them
//
//   what moves it                          | from -> to
//   ---------------------------------------+--------------------------------
//   CreateProcessA, just before the start  | idle -> job
//   the command has ended, or did not start| job -> after; or the launcher
//                                          |   ends by the signal it passed
//                                          |   on, with no pause
//   mode 0 on the terminal the query read  | idle or after -> paused
//   the mode the query reported            | paused -> exit
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <termios.h>

// ---- handles.cpp ----

enum TarryHandleKind { kTarryFileHandle = 1, kTarryProcessHandle = 2 };

// What a HANDLE points to on POSIX: a descriptor, or the start of a
// TarryProcess.
struct TarryHandle {
  int kind;
  int fd;
};

// The descriptor behind a file handle, or -1 for anything else.
int TarryHandleFd(void* handle);
// Waits until fd is ready for events (POLLIN, POLLOUT): for a descriptor
// another program left non-blocking.
void TarryWaitFor(int fd, short events);
// read() that waits on a descriptor another program left non-blocking.
ssize_t TarryReadWaiting(int fd, void* buffer, size_t size);

// ---- keys.cpp ----

// Takes the rest of the key whose first byte a read on terminal fd returned.
void TarryTakeRestOfKey(int fd, unsigned char first);

// ---- output.cpp ----

// Shows again what the launcher last wrote to standard output, where that
// is a terminal and the text was short: the prompt, after a shell wrote
// over it while the launcher was stopped. Safe in a signal handler.
void TarryShowAgain(void);

// ---- proc.cpp ----

// An orphaned group: no member has a parent in the launcher's session but
// outside the group, so no shell will ever take the terminal back from it.
// Where /proc cannot tell, the group counts as someone's.
bool TarryOrphaned(pid_t group);
// Whether a hang-up would end the process now: it runs, and has SIGHUP at
// its default, unblocked. False where /proc cannot tell.
bool TarryEndsOnHangup(pid_t pid);

// ---- terminal.cpp ----

// The launcher's console is its controlling terminal: another session's
// terminal on fd is not.
bool TarryOurTerminal(int fd);
bool TarryInForeground(int fd);
// Reads the settings from zeros, so that they compare whole.
bool TarryReadSettings(int fd, struct termios* settings);
// Waits, stopped, until the launcher's group is in the foreground on fd;
// returns at once where the caller holds SIGTTOU off, and fails where no
// wait is possible (an orphaned group). 0 or -1, as tcdrain.
int TarryWaitForForeground(int fd);
// The terminal GetConsoleMode last read, and the mode it reported.
void TarryNoteQueried(int fd, uint32_t mode);
bool TarryQueried(int fd);
uint32_t TarryReportedMode(void);
// The pause's settings: put on (from the user's, in the foreground only),
// handed back field by field (in the foreground only), and after a continue
// put on again where the terminal no longer holds them. Each returns 0 or
// -1 as tcsetattr; HandBack and Resume are safe in a signal handler.
int TarryApply(void);
int TarryHandBack(void);
void TarryResume(void);
// From mode 0 to the restore on the terminal GetConsoleMode read.
void TarrySetPausing(bool pausing);
bool TarryPausing(void);
bool TarryApplied(void);
int TarryPauseFd(void);
// Mode 0 on a terminal GetConsoleMode never read, whose settings are
// these: reads there take whole keys too, with nothing to hand back.
int TarrySetUnguarded(int fd, struct termios settings);
// Whether reads on fd take whole keys: its pause is at mode 0.
bool TarryWholeKeys(int fd);

// ---- signals.cpp ----

// main, first thing: the launcher ignores SIGPIPE (a reader that went away
// must make a write fail, not end it before it passes the status on). The
// command gets it back as the caller had it.
void TarrySignalsBegin(void);
// idle -> job: holds every signal but SIGCONT until the job has ended, and
// takes SIGCHLD at its default, with no flags, for as long (the command
// gets it as the caller had it).
void TarryHoldForJob(void);
// The child, between vfork and exec: the caller's dispositions and mask,
// with the terminal's stops dropped until the exec (a child stopped before
// it would hold the launcher inside vfork), and SIGHUP when the launcher
// dies (unless the caller ignored SIGHUP), so that the command never runs
// on unattended. launcher: the launcher's pid.
void TarryChildSignals(pid_t launcher);
// The job's next event, for the wait: 0 when the child may have something
// to report; otherwise a signal that would end the launcher, to end it by
// once the child has ended. One sent to the launcher alone by another
// process has been passed on to the child; one from the terminal or the
// kernel (Ctrl+C, a hang-up: *fromTerminal) has reached the whole job
// already, and the launcher ends at once (TarryEndJob).
int TarryNextJobEvent(pid_t child, bool* fromTerminal);
// Stops the launcher with signal as its caller would have had it stop, and
// tells whether it was stopped: a stop signal sent to an orphaned group is
// discarded, and so is one the caller ignored or blocked.
bool TarryStopSelf(int signal);
// job -> after; or, given a signal the job passed on, the launcher's end
// by that signal, with no pause.
void TarryEndJob(int endSignal);
// idle or after -> paused: the pause's settings on fd (GetConsoleMode's
// terminal), from the foreground only. 0 or -1, as tcsetattr.
int TarryBeginPause(int fd);
// paused -> exit: the user's settings back, the caller's signals back.
int TarryEndPause(void);
// The pause's read of one key on its terminal: where its settings are on,
// waits so that a stop it could not see (SIGSTOP) shows on the continue.
ssize_t TarryReadKey(int fd, void* buffer);
// TarryWaitForForeground, for the query: where it had to wait, the prompt
// goes out again (the shell wrote over it).
int TarryComeToForeground(int fd);

// ---- exec.cpp ----

// Runs in the child between vfork and exec: its signals (TarryChildSignals),
// then words[0] as execvp finds it, including a file without "#!" through
// /bin/sh. On failure writes errno, an int, to errorFd (a close-on-exec
// pipe's write end) and ends the child. searchBuffer holds PATH's longest
// entry plus the name and two bytes; words[-1] must be free for the shell's
// argv.
[[noreturn]] void TarryExecChild(char** words, const char* searchPath,
                                 char* searchBuffer, int errorFd,
                                 pid_t launcher);

// ---- jobs.cpp ----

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
  // When the launcher last went on with a stop that no shell could see
  // (CLOCK_MONOTONIC), where it has.
  int hasResumed;
  struct timespec resumed;
};

// Just before the child starts, a job of nothing yet: whether the
// launcher's group holds the terminal, and its settings if so. The caller
// sets pid once the child has started.
void TarryBeginJob(TarryJob* job);
// Waits for the child to end, as a shell waits for a job in the foreground:
// a child that stops stops the launcher too, with the terminal back from the
// child's group, and is continued with it. Once it has ended, takes the
// terminal back where the child's jobs left it to nobody the caller knows,
// hands back the settings of the start where a signal killed the child, and
// ends the launcher where a signal it passed on asked for that. 1 once
// ended, -1 where the child cannot be waited for.
int TarryWaitForJob(TarryJob* job);

// ---- process.cpp ----

// Records the arguments that GetCommandLineA joins; called by the layer's
// main before the launcher's entry function runs.
void TarryRecordArguments(int argc, char** argv);

// A process handle.
struct TarryProcess {
  TarryHandle handle;
  TarryJob job;
};
