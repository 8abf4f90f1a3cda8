// The terminal during the pause: the user's settings, the pause's own, and
// handing the one back for the other, from the foreground only.
#include <errno.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

namespace {

// The fields the pause changes. Handing back puts each of them back where
// it still holds the pause's value; every other field stays the terminal's.
const tcflag_t kPauseLocalFlags = ISIG | IEXTEN | ICANON | ECHO | ECHONL;
const tcflag_t kPauseInputFlags = IXON;
const int kPauseChars[] = {VMIN, VTIME};

// What the pause shares with its signal handlers. It changes only with
// every signal blocked, so a handler finds it as it was before a change or
// after, never half-made; the handlers block every signal while they run.
// All zeros at the start, so it takes no room in the executable.
struct TerminalGuard {
  // GetConsoleMode read a terminal, and fd is it.
  int known;
  int fd;
  // The mode GetConsoleMode reported for it: handed to SetConsoleMode, it
  // ends the pause.
  DWORD reportedMode;
  // The settings to hand back: the user's, read from the foreground as the
  // pause's first go on (taken anew after a stop, when another program may
  // have changed them).
  struct termios user;
  // The pause's settings, as the terminal reported them once applied;
  // hasPause: they were, since the query.
  struct termios pause;
  int hasPause;
  // From mode 0 to the restore: the handlers are in place and reads take
  // whole keys.
  volatile sig_atomic_t pausing;
  // The pause's settings are on the terminal, as far as the launcher knows.
  volatile sig_atomic_t applied;
};

TerminalGuard gGuard;

// A terminal GetConsoleMode never read, set to mode 0 all the same.
int gUnguardedFd = -1;

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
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

}  // namespace

// Some C libraries (musl) leave the part of c_cc that the kernel does not
// fill as they found it: start from zeros, so that settings compare.
bool TarryReadSettings(int fd, struct termios* settings) {
  memset(settings, 0, sizeof *settings);
  return tcgetattr(fd, settings) == 0;
}

// Another session's terminal on standard input (setsid) belongs to the
// programs of that session, and is never touched. Only the controlling
// terminal tells a process its foreground group (any other fails with
// ENOTTY), so this is the test of the terminal's session against ours,
// without TIOCGSID, whose answer QEMU's user-mode emulator loses.
bool TarryOurTerminal(int fd) { return tcgetpgrp(fd) != -1; }

bool TarryInForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// tcdrain is a change request: from a background group the kernel stops the
// group with SIGTTOU, as for any program that needs the terminal, and the
// call goes on once the group is continued in the foreground. Where the
// caller ignores or blocks SIGTTOU it returns at once; where the group is
// orphaned it fails (EIO), and no wait is possible.
int TarryWaitForForeground(int fd) {
  int rc;
  while ((rc = tcdrain(fd)) != 0 && errno == EINTR) {
  }
  return rc;
}

void TarryNoteQueried(int fd, DWORD mode) {
  if (gGuard.pausing) {
    return;
  }
  gGuard.known = 1;
  gGuard.fd = fd;
  gGuard.reportedMode = mode;
  gGuard.hasPause = 0;
}

bool TarryQueried(int fd) { return gGuard.known && fd == gGuard.fd; }

DWORD TarryReportedMode(void) { return gGuard.reportedMode; }

void TarrySetPausing(bool pausing) { gGuard.pausing = pausing ? 1 : 0; }

bool TarryPausing(void) { return gGuard.pausing != 0; }

bool TarryApplied(void) { return gGuard.applied != 0; }

int TarryPauseFd(void) { return gGuard.fd; }

int TarryApply(void) {
  if (!TarryInForeground(gGuard.fd)) {
    errno = EIO;
    return -1;
  }
  // The first time, the user's settings are the terminal's as the pause's
  // go on, not the query's: a stop since may have given the shell the
  // terminal, and the user may have changed them meanwhile. Settings that
  // cannot be read are not replaced.
  if (!gGuard.hasPause) {
    struct termios now;
    if (!TarryReadSettings(gGuard.fd, &now)) {
      return -1;
    }
    gGuard.user = now;
  }
  struct termios settings = gGuard.user;
  PauseSettings(&settings);
  int rc = tcsetattr(gGuard.fd, TCSANOW, &settings);
  if (rc == 0) {
    // Compared later as the terminal holds them, not as they were asked for.
    if (!TarryReadSettings(gGuard.fd, &gGuard.pause)) {
      gGuard.pause = settings;
    }
    gGuard.hasPause = 1;
    gGuard.applied = 1;
  }
  return rc;
}

// From the background the terminal is another job's, whose settings these
// are not (an editor's raw mode holds the pause's values): nothing is
// handed back, and the pause's settings, left on by a SIGSTOP, count as on
// until the foreground shows what became of them (TarryResume). Once
// handed back, the pause's are not applied.
int TarryHandBack(void) {
  if (!TarryInForeground(gGuard.fd)) {
    return 0;
  }
  int rc = 0;
  struct termios now;
  struct termios back;
  if (gGuard.applied && TarryReadSettings(gGuard.fd, &now)) {
    HandBackFrom(now, &back);
    if (!SameSettings(back, now)) {
      rc = tcsetattr(gGuard.fd, TCSANOW, &back);
    }
  }
  gGuard.applied = 0;
  return rc;
}

// After a continue: back in the foreground, the pause's settings go on
// again, made from the settings the terminal has now where another program
// changed them (the shell put its own back), or from those alone where the
// pause's never went on (it began in the background). In the background
// nothing is touched: the pause's read stops on SIGTTIN until the group is
// in the foreground, and that continue comes here again.
void TarryResume(void) {
  struct termios now;
  if (!gGuard.pausing || !TarryInForeground(gGuard.fd) ||
      !TarryReadSettings(gGuard.fd, &now)) {
    return;
  }
  if (gGuard.hasPause) {
    if (SameSettings(now, gGuard.pause)) {
      gGuard.applied = 1;
      return;
    }
    if (!gGuard.applied) {
      // Handed back before the stop: what the terminal has now is the
      // user's, changes made meanwhile included.
      gGuard.user = now;
    } else {
      // Left on (SIGSTOP runs no handler): each field that still holds the
      // pause's value is the user's, the others were changed meanwhile.
      struct termios back;
      HandBackFrom(now, &back);
      gGuard.user = back;
    }
  }
  TarryApply();
}

int TarrySetUnguarded(int fd, struct termios settings) {
  if (!TarryOurTerminal(fd)) {
    return -1;
  }
  PauseSettings(&settings);
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    return -1;
  }
  gUnguardedFd = fd;
  return 0;
}

bool TarryWholeKeys(int fd) {
  return fd >= 0 && ((gGuard.pausing && fd == gGuard.fd) || fd == gUnguardedFd);
}
