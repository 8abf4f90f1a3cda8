// Console input modes on a terminal, and the guard that hands the user's
// settings back whatever happens during the pause: stops and continues by
// any means, and every signal that ends the launcher.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

namespace {

// Everything the pause shares with its signal handlers, in one place. The
// pause changes it only with every signal blocked, so a handler finds it as
// it was before a change or after, never half-made. The handlers block every
// signal while they run.
struct TerminalGuard {
  // The terminal GetConsoleMode read, or -1.
  int fd;
  // The mode GetConsoleMode reported for it: handed to SetConsoleMode, it
  // ends the pause.
  DWORD reportedMode;
  // The settings to hand back: the user's, read while the launcher's group
  // held the terminal (re-read after a stop, when another program may have
  // changed them).
  struct termios user;
  // The pause's settings, as the terminal reported them once applied.
  struct termios pause;
  // From mode 0 to the restore: the handlers below are in place and reads
  // take whole keys.
  volatile sig_atomic_t pausing;
  // The pause's settings are on the terminal, as far as the launcher knows.
  volatile sig_atomic_t applied;
  // Which signals the pause caught, and what their handlers replaced.
  bool caught[NSIG];
  struct sigaction previous[NSIG];
};

TerminalGuard gGuard = {-1, 0, {}, {}, 0, 0, {}, {}};

// A terminal GetConsoleMode never read, set to mode 0 all the same: reads
// there take whole keys, with nothing to hand back.
int gUnguardedFd = -1;

// The signals whose default action ends the launcher. Each first hands the
// terminal back, then ends it the same way, so its caller sees the right
// status. SIGPIPE is not among them: the launcher ignores it.
const int kEndSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,    SIGTRAP, SIGABRT,
    SIGBUS,    SIGFPE,  SIGUSR1, SIGSEGV,   SIGUSR2, SIGALRM,
    SIGTERM,   SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};
// The stop signals a handler can see; SIGSTOP cannot be caught, and the
// continue after it re-applies the pause.
const int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

DWORD ModeOf(const struct termios& settings) {
  DWORD mode = 0;
  if (settings.c_lflag & ISIG) {
    mode |= ENABLE_PROCESSED_INPUT;
  }
  if (settings.c_lflag & ICANON) {
    mode |= ENABLE_LINE_INPUT;
  }
  if (settings.c_lflag & ECHO) {
    mode |= ENABLE_ECHO_INPUT;
  }
  return mode;
}

// Mode 0: without line input a read ends on the first byte, which it always
// waits for, whatever VMIN and VTIME were; without processed input Ctrl+C,
// Ctrl+\, Ctrl+Z, Ctrl+S and Ctrl+V arrive as ordinary bytes; no echo.
void PauseSettings(struct termios* settings) {
  settings->c_lflag &= ~(tcflag_t)(ISIG | IEXTEN | ICANON | ECHO | ECHONL);
  settings->c_iflag &= ~(tcflag_t)IXON;
  settings->c_cc[VMIN] = 1;
  settings->c_cc[VTIME] = 0;
}

// Some C libraries (musl) leave the part of c_cc that the kernel does not
// fill as they found it: start from zeros, so that settings compare.
bool ReadSettings(int fd, struct termios* settings) {
  memset(settings, 0, sizeof *settings);
  return tcgetattr(fd, settings) == 0;
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Reads or changes the terminal only from the foreground. tcdrain is a
// change request: from a background group the kernel stops the group with
// SIGTTOU, as for any program that needs the terminal, and the call goes on
// once the group is continued. Where the caller ignores or blocks SIGTTOU,
// or the group is orphaned, it returns at once.
void WaitForForeground(int fd) {
  while (tcdrain(fd) != 0 && errno == EINTR) {
  }
}

bool HoldsPause() {
  struct termios now;
  return ReadSettings(gGuard.fd, &now) && SameSettings(now, gGuard.pause);
}

// Puts the user's settings back where the terminal still holds the pause's:
// settings that another program made since are that program's.
int HandBack() {
  int rc = 0;
  if (gGuard.applied && HoldsPause()) {
    rc = tcsetattr(gGuard.fd, TCSANOW, &gGuard.user);
  }
  gGuard.applied = 0;
  return rc;
}

int Apply() {
  struct termios settings = gGuard.user;
  PauseSettings(&settings);
  int rc = tcsetattr(gGuard.fd, TCSANOW, &settings);
  if (rc == 0) {
    // Compared later as the terminal holds them, not as they were asked for.
    if (!ReadSettings(gGuard.fd, &gGuard.pause)) {
      gGuard.pause = settings;
    }
    gGuard.applied = 1;
  }
  return rc;
}

// After a continue, by whatever means the launcher was stopped: back in the
// foreground, the pause's settings go on again, made from the settings the
// terminal has now where they are another program's (the shell put its own
// back). In the background nothing is touched: the pause's read stops on
// SIGTTIN until the group is in the foreground, and that continue comes
// here again.
void Resume() {
  struct termios now;
  if (!gGuard.pausing || !InForeground(gGuard.fd) ||
      !ReadSettings(gGuard.fd, &now)) {
    return;
  }
  if (SameSettings(now, gGuard.pause)) {
    gGuard.applied = 1;
    return;
  }
  gGuard.user = now;
  Apply();
}

void Reraise(int signal) {
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal);
}

void OnEnd(int signal) {
  HandBack();
  Reraise(signal);
}

struct sigaction gOnStop;

void OnStop(int signal) {
  int savedErrno = errno;
  HandBack();
  Reraise(signal);
  // Continued (or the stop was discarded: an orphaned group is not stopped).
  sigaction(signal, &gOnStop, nullptr);
  Resume();
  errno = savedErrno;
}

void OnContinue(int) {
  int savedErrno = errno;
  Resume();
  errno = savedErrno;
}

// A signal the caller ignored stays ignored: nohup's SIGHUP, a background
// job's SIGINT.
void Catch(int signal, const struct sigaction& action) {
  struct sigaction* previous = &gGuard.previous[signal];
  if (sigaction(signal, &action, previous) != 0) {
    return;
  }
  if (previous->sa_handler == SIG_IGN) {
    sigaction(signal, previous, nullptr);
    return;
  }
  gGuard.caught[signal] = true;
}

void CatchAll() {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  action.sa_handler = OnEnd;
  for (int signal : kEndSignals) {
    Catch(signal, action);
  }
  // Real-time signals end a program by default too.
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    Catch(signal, action);
  }
  action.sa_handler = OnStop;
  gOnStop = action;
  for (int signal : kStopSignals) {
    Catch(signal, action);
  }
  action.sa_handler = OnContinue;
  Catch(SIGCONT, action);
}

void ReleaseAll() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gGuard.caught[signal]) {
      sigaction(signal, &gGuard.previous[signal], nullptr);
      gGuard.caught[signal] = false;
    }
  }
}

class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &previous_);
  }
  ~AllSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

// Mode 0 on the terminal GetConsoleMode read. Handlers, state and settings
// all change with every signal blocked; a signal that came meanwhile is
// handled once they are complete.
BOOL BeginPause() {
  WaitForForeground(gGuard.fd);
  AllSignalsBlocked blocked;
  gGuard.pausing = 1;
  CatchAll();
  return Apply() == 0 ? TRUE : FALSE;
}

// The user's settings back, with every signal blocked until the handlers
// are gone: a stop in between would otherwise apply the pause again.
BOOL EndPause() {
  AllSignalsBlocked blocked;
  gGuard.pausing = 0;
  int rc = HandBack();
  ReleaseAll();
  return rc == 0 ? TRUE : FALSE;
}

}  // namespace

bool TarryWholeKeys(int fd) {
  return fd >= 0 && ((gGuard.pausing && fd == gGuard.fd) || fd == gUnguardedFd);
}

// Fails and changes nothing where the handle is no terminal. The settings
// are read only from the foreground (see WaitForForeground).
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || lpMode == nullptr || !isatty(fd)) {
    return FALSE;
  }
  WaitForForeground(fd);
  if (!ReadSettings(fd, &settings)) {
    return FALSE;
  }
  *lpMode = ModeOf(settings);
  if (!gGuard.pausing) {
    gGuard.fd = fd;
    gGuard.user = settings;
    gGuard.reportedMode = *lpMode;
  }
  return TRUE;
}

// The launcher sets two modes: 0 for its pause, then the mode it saved,
// which hands back the settings GetConsoleMode found. Other modes are
// refused.
BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || !ReadSettings(fd, &settings)) {
    return FALSE;
  }
  bool guarded = fd == gGuard.fd;
  // Checked before mode 0: a terminal that already stood at mode 0 (a child
  // left it raw, perhaps with reads that wait for nothing) still gets the
  // pause's settings first, and the same 0 then ends the pause.
  if (guarded && gGuard.pausing && dwMode == gGuard.reportedMode) {
    return EndPause();
  }
  if (dwMode != 0) {
    errno = EINVAL;
    return FALSE;
  }
  if (guarded && !gGuard.pausing) {
    return BeginPause();
  }
  if (guarded) {
    return Apply() == 0 ? TRUE : FALSE;
  }
  PauseSettings(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    return FALSE;
  }
  gUnguardedFd = fd;
  return TRUE;
}
