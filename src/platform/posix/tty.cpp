// Console input modes on a terminal, and the guard that hands the user's
// settings back whatever happens during the pause: stops and continues by
// any means, and every signal that ends the launcher.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

namespace {

// The fields the pause changes. Handing back puts each of them back where
// it still holds the pause's value; every other field stays the terminal's.
const tcflag_t kPauseLocalFlags = ISIG | IEXTEN | ICANON | ECHO | ECHONL;
const tcflag_t kPauseInputFlags = IXON;
const int kPauseChars[] = {VMIN, VTIME};

// Everything the pause shares with its signal handlers, in one place. The
// pause changes it only with every signal blocked, so a handler finds it as
// it was before a change or after, never half-made. The handlers block every
// signal while they run. All zeros at the start, so it takes no room in
// the executable.
struct TerminalGuard {
  // GetConsoleMode read a terminal, and fd is it.
  int known;
  int fd;
  // The mode GetConsoleMode reported for it: handed to SetConsoleMode, it
  // ends the pause.
  DWORD reportedMode;
  // The settings to hand back: the user's, read while the launcher's group
  // held the terminal (taken anew after a stop, when another program may
  // have changed them).
  struct termios user;
  // The pause's settings, as the terminal reported them once applied.
  struct termios pause;
  // From mode 0 to the restore: the handlers below are in place and reads
  // take whole keys.
  volatile sig_atomic_t pausing;
  // The pause's settings are on the terminal, as far as the launcher knows.
  volatile sig_atomic_t applied;
  // The caller lets the launcher change the terminal from the background
  // too (SIGTTOU ignored or blocked), as the kernel does.
  int anywhere;
  // Which signals the pause caught, and what their handlers replaced.
  bool caught[NSIG];
  struct sigaction previous[NSIG];
};

TerminalGuard gGuard;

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
  settings->c_lflag &= ~kPauseLocalFlags;
  settings->c_iflag &= ~kPauseInputFlags;
  settings->c_cc[VMIN] = 1;
  settings->c_cc[VTIME] = 0;
}

// The bits of fields that still hold the pause's value take the user's.
void PutBack(tcflag_t* now, tcflag_t pause, tcflag_t user, tcflag_t fields) {
  tcflag_t unchanged = ~(*now ^ pause) & fields;
  *now = (*now & ~unchanged) | (user & unchanged);
}

// The settings to hand back, made from those the terminal has now: each
// field the pause changed goes back to the user's value where it still
// holds the pause's; every other field, and each one another program
// changed since, stays as the terminal has it.
void HandBackFrom(const struct termios& now, struct termios* back) {
  const struct termios& pause = gGuard.pause;
  const struct termios& user = gGuard.user;
  *back = now;
  PutBack(&back->c_lflag, pause.c_lflag, user.c_lflag, kPauseLocalFlags);
  PutBack(&back->c_iflag, pause.c_iflag, user.c_iflag, kPauseInputFlags);
  for (int index : kPauseChars) {
    if (now.c_cc[index] == pause.c_cc[index]) {
      back->c_cc[index] = user.c_cc[index];
    }
  }
}

// Some C libraries (musl) leave the part of c_cc that the kernel does not
// fill as they found it: start from zeros, so that settings compare.
bool ReadSettings(int fd, struct termios* settings) {
  memset(settings, 0, sizeof *settings);
  return tcgetattr(fd, settings) == 0;
}

// The launcher's console is its controlling terminal. Another session's
// terminal on standard input (setsid) is not: its settings belong to the
// programs of that session, and are never touched. Only the controlling
// terminal tells a process its foreground group (any other fails with
// ENOTTY), so this is the test of the terminal's session against ours,
// without TIOCGSID, whose answer QEMU's user-mode emulator loses.
bool OurTerminal(int fd) { return tcgetpgrp(fd) != -1; }

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// Reads or changes the terminal only from the foreground. tcdrain is a
// change request: from a background group the kernel stops the group with
// SIGTTOU, as for any program that needs the terminal, and the call goes on
// once the group is continued in the foreground. Where the caller ignores
// or blocks SIGTTOU it returns at once; where the group is orphaned it
// fails (EIO), and no wait is possible.
int WaitForForeground(int fd) {
  int rc;
  while ((rc = tcdrain(fd)) != 0 && errno == EINTR) {
  }
  return rc;
}

// As WaitForForeground; and where it had to wait, the shell has written
// over the prompt meanwhile ("Stopped", then the job's command line on fg),
// so the prompt goes out again.
int ComeToForeground(int fd) {
  bool away = !InForeground(fd);
  int rc = WaitForForeground(fd);
  if (away && InForeground(fd)) {
    TarryShowAgain();
  }
  return rc;
}

// Whether a background group with this mask would be stopped on changing
// the terminal: SIGTTOU neither blocked nor ignored.
bool StopsInTheBackground(const sigset_t& mask) {
  struct sigaction ttou;
  return sigismember(&mask, SIGTTOU) == 0 &&
         sigaction(SIGTTOU, nullptr, &ttou) == 0 && ttou.sa_handler != SIG_IGN;
}

// Returns with every signal blocked (the mask before in *previous), in the
// foreground, or where no wait for it is possible; tells whether in the
// foreground. Checked again once blocked: a stop and bg just after the wait
// would otherwise let settings go on from the background, where blocked
// SIGTTOU no longer stops them.
bool BlockInForeground(int fd, bool showAgain, sigset_t* previous) {
  sigset_t all;
  sigfillset(&all);
  for (;;) {
    int rc = showAgain ? ComeToForeground(fd) : WaitForForeground(fd);
    sigprocmask(SIG_BLOCK, &all, previous);
    if (InForeground(fd)) {
      return true;
    }
    if (rc != 0 || !StopsInTheBackground(*previous)) {
      return false;
    }
    sigprocmask(SIG_SETMASK, previous, nullptr);
  }
}

// Hands back the user's settings field by field (HandBackFrom), and only in
// the foreground: from the background the terminal is another job's, whose
// settings these are not (an editor's raw mode holds the pause's values).
// Once handed back, the pause's are not applied.
int HandBack() {
  int rc = 0;
  struct termios now;
  struct termios back;
  if (gGuard.applied && (gGuard.anywhere || InForeground(gGuard.fd)) &&
      ReadSettings(gGuard.fd, &now)) {
    HandBackFrom(now, &back);
    if (!SameSettings(back, now)) {
      rc = tcsetattr(gGuard.fd, TCSANOW, &back);
    }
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
// terminal has now where another program changed them (the shell put its
// own back). In the background nothing is touched: the pause's read stops on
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
  HandBackFrom(now, &gGuard.user);
  Apply();
}

void SetDefault(int signal) {
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
}

void Reraise(int signal) {
  SetDefault(signal);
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
  // Continued, or the stop was discarded: an orphaned group is not stopped.
  // Only a real stop leaves a continue pending (it is blocked here), and it
  // is taken here, so that OnContinue does not show the prompt twice.
  sigset_t cont;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  struct timespec none = {0, 0};
  bool stopped = sigtimedwait(&cont, nullptr, &none) == SIGCONT;
  sigaction(signal, &gOnStop, nullptr);
  Resume();
  if (stopped && gGuard.pausing && InForeground(gGuard.fd)) {
    TarryShowAgain();
  }
  errno = savedErrno;
}

// Continued after a stop the launcher could not see (SIGSTOP): the shell
// wrote over the prompt meanwhile ("Stopped", then the job's command line
// on fg), so in the foreground it goes out again.
void OnContinue(int) {
  int savedErrno = errno;
  Resume();
  if (gGuard.pausing && InForeground(gGuard.fd)) {
    TarryShowAgain();
  }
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

// Mode 0 on the terminal GetConsoleMode read, from the foreground. Handlers,
// state and settings all change with every signal blocked; a signal that
// came meanwhile is handled once they are complete.
BOOL BeginPause() {
  sigset_t previous;
  bool foreground = BlockInForeground(gGuard.fd, true, &previous);
  gGuard.anywhere = !StopsInTheBackground(previous);
  gGuard.pausing = 1;
  CatchAll();
  // An orphaned group in the background may not change the terminal, as
  // its reads may not read it (EIO).
  int rc = -1;
  errno = EIO;
  if (foreground || gGuard.anywhere) {
    rc = Apply();
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc == 0 ? TRUE : FALSE;
}

// The user's settings back, with every signal blocked until the handlers
// are gone: a stop in between would otherwise apply the pause again.
BOOL EndPause() {
  sigset_t previous;
  BlockInForeground(gGuard.fd, false, &previous);
  gGuard.pausing = 0;
  int rc = HandBack();
  ReleaseAll();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc == 0 ? TRUE : FALSE;
}

}  // namespace

bool TarryWholeKeys(int fd) {
  return fd >= 0 && ((gGuard.pausing && fd == gGuard.fd) || fd == gUnguardedFd);
}

// Fails and changes nothing where the handle is no terminal, or another
// session's. The settings are read only from the foreground (see
// WaitForForeground).
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || lpMode == nullptr || !OurTerminal(fd)) {
    return FALSE;
  }
  ComeToForeground(fd);
  if (!ReadSettings(fd, &settings)) {
    return FALSE;
  }
  *lpMode = ModeOf(settings);
  if (!gGuard.pausing) {
    gGuard.known = 1;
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
  bool guarded = gGuard.known && fd == gGuard.fd;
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
  if (!OurTerminal(fd)) {
    return FALSE;
  }
  PauseSettings(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    return FALSE;
  }
  gUnguardedFd = fd;
  return TRUE;
}
