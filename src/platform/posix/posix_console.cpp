// Standard handles, reads and writes, and console input modes mapped onto
// termios.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

static TarryHandle gStdHandles[3] = {
    {kTarryFileHandle, 0, 0, 0, 0, 0},
    {kTarryFileHandle, 1, 0, 0, 0, 0},
    {kTarryFileHandle, 2, 0, 0, 0, 0},
};

HANDLE WINAPI GetStdHandle(DWORD nStdHandle) {
  switch (nStdHandle) {
    case STD_INPUT_HANDLE:
      return &gStdHandles[0];
    case STD_OUTPUT_HANDLE:
      return &gStdHandles[1];
    case STD_ERROR_HANDLE:
      return &gStdHandles[2];
    default:
      errno = EINVAL;
      return INVALID_HANDLE_VALUE;
  }
}

int TarryHandleFd(void* handle) {
  TarryHandle* file = static_cast<TarryHandle*>(handle);
  if (file == nullptr || handle == INVALID_HANDLE_VALUE ||
      file->kind != kTarryFileHandle) {
    return -1;
  }
  return file->fd;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  const char* bytes = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  BOOL ok = fd >= 0 ? TRUE : FALSE;
  while (ok && done < nNumberOfBytesToWrite) {
    ssize_t n = write(fd, bytes + done, nNumberOfBytesToWrite - done);
    if (n > 0) {
      done += (DWORD)n;
    } else if (n == 0 || errno != EINTR) {
      // A device that takes nothing would otherwise be retried forever.
      ok = FALSE;
    }
  }
  if (lpNumberOfBytesWritten != nullptr) {
    *lpNumberOfBytesWritten = done;
  }
  return ok;
}

// Set while the terminal is at mode 0: a read there takes whole keys, as a
// console read takes characters.
static int gWholeKeys;
static int gWholeKeysFd = -1;

// How long the rest of a key may lag behind its first byte. A terminal sends
// a key's bytes in one write (relayed over a 2,400 bit/s TCP link they came
// within 0.3 ms of each other); a serial line at 110 baud spaces them 91 ms
// apart. Short enough that a lone Escape still ends the pause at once.
static const int kKeyGapMs = 100;
// The longest escape sequence a key sends (xterm's modified function keys
// take 7 bytes); anything longer is no key and is not waited for.
static const int kMaxSequence = 16;

// A descriptor that another program left non-blocking (they share its flags)
// is waited on rather than changed: a read blocks, as on Windows.
static ssize_t ReadWaiting(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return n;
    }
    if (errno == EAGAIN) {
      struct pollfd ready = {fd, POLLIN, 0};
      poll(&ready, 1, -1);
    }
  }
}

// The next byte of the same key, if it comes within the gap.
static int NextKeyByte(int fd, unsigned char* byte) {
  struct pollfd ready = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&ready, 1, kKeyGapMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) {
    return 0;
  }
  return ReadWaiting(fd, byte, 1) == 1;
}

static int Utf8Continuations(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 2;
  }
  return lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
}

// A byte that breaks a sequence is taken with it: a terminal cannot unread.
static void TakeUtf8Rest(int fd, unsigned char lead) {
  unsigned char byte;
  for (int left = Utf8Continuations(lead); left > 0; --left) {
    if (!NextKeyByte(fd, &byte) || (byte & 0xC0) != 0x80) {
      return;
    }
  }
}

// Takes what the terminal sent for the same key after its first byte: a
// UTF-8 character's continuation bytes; after Escape, a CSI or SS3 sequence
// or the one character of Alt+key, when it follows at once.
static void TakeRestOfKey(int fd, unsigned char first) {
  if (first != 0x1B) {
    TakeUtf8Rest(fd, first);
    return;
  }
  unsigned char byte;
  if (!NextKeyByte(fd, &byte)) {
    return;  // a lone Escape
  }
  if (byte == '[') {
    // Parameters and intermediates (0x20 to 0x3F) up to a final byte.
    for (int i = 0; i < kMaxSequence && NextKeyByte(fd, &byte); ++i) {
      if (byte < 0x20 || byte > 0x3F) {
        return;
      }
    }
  } else if (byte == 'O') {
    NextKeyByte(fd, &byte);
  } else {
    TakeUtf8Rest(fd, byte);
  }
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  ssize_t n = fd >= 0 ? ReadWaiting(fd, lpBuffer, nNumberOfBytesToRead) : -1;
  if (n == 1 && nNumberOfBytesToRead == 1 && gWholeKeys && fd == gWholeKeysFd) {
    TakeRestOfKey(fd, *static_cast<unsigned char*>(lpBuffer));
  }
  if (lpNumberOfBytesRead != nullptr) {
    *lpNumberOfBytesRead = n > 0 ? (DWORD)n : 0;
  }
  return n >= 0 ? TRUE : FALSE;
}

// The terminal as the last GetConsoleMode found it. Handing that mode back
// to SetConsoleMode restores these settings exactly, whatever else they hold.
static struct termios gSavedTermios;
static int gSavedFd = -1;
static DWORD gSavedMode;
// What SetConsoleMode last made of them, applied again after a stop.
static struct termios gAlteredTermios;

// The signals a user or session sends to end a program. While the terminal is
// altered, they first put it back, so no shell is left without echo.
static const int kRestoreSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};
static const int kRestoreSignalCount = 4;
static struct sigaction gPreviousActions[kRestoreSignalCount];
static int gRestoreHandlersInstalled;

static void RestoreAndReraise(int signal) {
  tcsetattr(gSavedFd, TCSANOW, &gSavedTermios);
  struct sigaction fallback;
  memset(&fallback, 0, sizeof(fallback));
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
}

// A stop (an outside SIGTSTP; Ctrl+Z is a key while the mode is altered)
// hands the shell its terminal as it was; on continuing, the altered mode
// comes back and the read goes on. Back in the background, applying it
// stops the launcher with SIGTTOU until it is in the foreground again, as
// any background program that changes the terminal.
static struct sigaction gPreviousStopAction;

static void StopAndResume(int) {
  int savedErrno = errno;
  tcsetattr(gSavedFd, TCSANOW, &gSavedTermios);
  struct sigaction current;
  struct sigaction fallback;
  memset(&fallback, 0, sizeof(fallback));
  fallback.sa_handler = SIG_DFL;
  sigaction(SIGTSTP, &fallback, &current);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);
  // Continued.
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &current, nullptr);
  tcsetattr(gSavedFd, TCSANOW, &gAlteredTermios);
  errno = savedErrno;
}

static void InstallRestoreHandlers(void) {
  if (gRestoreHandlersInstalled) {
    return;
  }
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = RestoreAndReraise;
  sigfillset(&action.sa_mask);
  for (int i = 0; i < kRestoreSignalCount; ++i) {
    sigaction(kRestoreSignals[i], &action, &gPreviousActions[i]);
  }
  // SIGTTOU stays open inside: a background tcsetattr must stop, not pass.
  action.sa_handler = StopAndResume;
  sigdelset(&action.sa_mask, SIGTTOU);
  sigaction(SIGTSTP, &action, &gPreviousStopAction);
  gRestoreHandlersInstalled = 1;
}

static void RemoveRestoreHandlers(void) {
  if (!gRestoreHandlersInstalled) {
    return;
  }
  for (int i = 0; i < kRestoreSignalCount; ++i) {
    sigaction(kRestoreSignals[i], &gPreviousActions[i], nullptr);
  }
  sigaction(SIGTSTP, &gPreviousStopAction, nullptr);
  gRestoreHandlersInstalled = 0;
}

static DWORD ModeOf(const struct termios& settings) {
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
static void PauseSettings(struct termios* settings) {
  settings->c_lflag &= ~(tcflag_t)(ISIG | IEXTEN | ICANON | ECHO | ECHONL);
  settings->c_iflag &= ~(tcflag_t)IXON;
  settings->c_cc[VMIN] = 1;
  settings->c_cc[VTIME] = 0;
}

// Fails and changes nothing where the handle is no terminal.
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || lpMode == nullptr || tcgetattr(fd, &settings) != 0) {
    return FALSE;
  }
  gSavedTermios = settings;
  gSavedFd = fd;
  gSavedMode = ModeOf(settings);
  *lpMode = gSavedMode;
  return TRUE;
}

// The launcher sets two modes: 0 for its pause, then the mode it saved,
// which puts back exactly the settings GetConsoleMode found. Other modes are
// refused.
BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
  int fd = TarryHandleFd(hConsoleHandle);
  struct termios settings;
  if (fd < 0 || tcgetattr(fd, &settings) != 0) {
    return FALSE;
  }
  int saved = fd == gSavedFd;
  // Only a terminal this layer altered is restored: a terminal that already
  // stood at mode 0 (a child left it raw, perhaps with reads that wait for
  // nothing) still gets the pause's settings first.
  if (saved && gRestoreHandlersInstalled && dwMode == gSavedMode) {
    int rc = tcsetattr(fd, TCSANOW, &gSavedTermios);
    RemoveRestoreHandlers();
    gWholeKeys = 0;
    return rc == 0 ? TRUE : FALSE;
  }
  if (dwMode != 0) {
    errno = EINVAL;
    return FALSE;
  }
  if (saved) {
    settings = gSavedTermios;
    // Installed before the change, so a signal at any point finds a way back.
    InstallRestoreHandlers();
  }
  PauseSettings(&settings);
  if (saved) {
    gAlteredTermios = settings;
  }
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    return FALSE;
  }
  gWholeKeys = 1;
  gWholeKeysFd = fd;
  return TRUE;
}
