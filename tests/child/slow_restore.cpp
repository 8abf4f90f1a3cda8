// Preloaded into the launcher by a test, it widens a moment of the pause
// enough for a test to act inside it:
// - TARRY_SLOW_RESTORE_MS: after each tcsetattr that turns line input back
//   on (the pause handing the terminal back), it sleeps that long;
// - TARRY_SLOW_PAUSE_MS: likewise after each tcsetattr that turns it off
//   (the pause's own settings going on);
// - TARRY_SLOW_QUERY_MS: likewise after the first tcgetattr (the launcher
//   reading the settings it will hand back);
// - TARRY_SLOW_SECOND_DRAIN_MS: likewise after the second tcdrain (the wait
//   for the foreground as the pause's settings go on);
// - TARRY_SLOW_STOPPED_WAIT_MS: likewise after each waitpid that reports a
//   stopped child (the launcher about to act on that stop).
// - TARRY_SLOW_AFTER_KEY_MS: likewise after each one-byte read of a
//   terminal that returns its byte (the pause has its key and is about to
//   hand the terminal back).
// - TARRY_SLOW_IGNORE_MS: likewise before the first sigaction that ignores
//   SIGTSTP (the launcher between the child's start and its wait); read
//   once as the library loads and taken out of the environment, so that
//   the commands the launcher starts do not sleep too.
// - TARRY_SLOW_SEARCH_MS: likewise in the launcher's child between vfork
//   and exec, at its first strchr (the start of its search for the
//   program), or at its Nth with TARRY_SLOW_SEARCH_AT=N (the third: after
//   the first PATH entry failed).
// Or it makes a race certain:
// - TARRY_LATE_STOP_MS: a waiting waitpid holds the stop signals off, and
//   once it has a child's stop report it stops the launcher (SIGSTOP), as a
//   stop of the launcher's group just after the child's would; continued,
//   it sleeps that long before it returns the report, which is stale by
//   then;
// - TARRY_EAGAIN_SIGNAL=N: the pause's first read (one byte, from a
//   terminal without line input) fails with EAGAIN, as on an input left
//   non-blocking, and signal N comes between that failure and the
//   launcher's look at errno. While N's handler runs, every tcgetattr
//   leaves errno at EIO, as a C library may do in a call that succeeds.
// Or it takes away what the launcher relies on:
// - TARRY_PROC=none: opendir("/proc") fails (ENOENT), as where no /proc is
//   mounted; TARRY_PROC=empty: /proc opens but lists nothing;
// - TARRY_UNREADABLE_PAUSE=1: the tcgetattr just after the pause's
//   settings went on fails (EIO), once;
// - TARRY_STALE_EINTR=1: every read and close that succeeds leaves errno at
//   EINTR, as a C library may leave errno changed by a call that succeeds.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

void SleepFor(const char* variable) {
  const char* ms = getenv(variable);
  if (ms != nullptr) {
    usleep((useconds_t)atoi(ms) * 1000);
  }
}

using Tcgetattr = int (*)(int, struct termios*);

Tcgetattr RealTcgetattr() {
  static Tcgetattr real =
      reinterpret_cast<Tcgetattr>(dlsym(RTLD_NEXT, "tcgetattr"));
  return real;
}

// Set while the signal of TARRY_EAGAIN_SIGNAL is being handled.
volatile sig_atomic_t gInHandler = 0;

// <string.h> is left out: its strchr would clash with the one below.
bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The listing of /proc that TARRY_PROC=empty shows as empty.
DIR* gEmptyProc = nullptr;

// Set by the tcsetattr that put the pause's settings on, for the
// tcgetattr that follows it (TARRY_UNREADABLE_PAUSE).
bool gPauseJustSet = false;

long gSlowIgnoreMs = -1;
long gSlowSearchMs = -1;
long gSlowSearchAt = 1;
pid_t gLoadedIn = 0;

__attribute__((constructor)) void TakeSlowIgnore() {
  gLoadedIn = getpid();
  const char* ms = getenv("TARRY_SLOW_IGNORE_MS");
  if (ms != nullptr) {
    gSlowIgnoreMs = atol(ms);
    unsetenv("TARRY_SLOW_IGNORE_MS");
  }
  ms = getenv("TARRY_SLOW_SEARCH_MS");
  if (ms != nullptr) {
    gSlowSearchMs = atol(ms);
    unsetenv("TARRY_SLOW_SEARCH_MS");
  }
  const char* at = getenv("TARRY_SLOW_SEARCH_AT");
  if (at != nullptr) {
    gSlowSearchAt = atol(at);
    unsetenv("TARRY_SLOW_SEARCH_AT");
  }
}

}  // namespace

extern "C" char* strchr(const char* text, int c) {
  using Real = char* (*)(const char*, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "strchr"));
  if (gSlowSearchMs >= 0 && getpid() != gLoadedIn && --gSlowSearchAt == 0) {
    long ms = gSlowSearchMs;
    // Once: the child may share this memory with the launcher.
    gSlowSearchMs = -1;
    usleep((useconds_t)ms * 1000);
  }
  return real(text, c);
}

extern "C" int sigaction(int signal, const struct sigaction* action,
                         struct sigaction* previous) {
  using Real = int (*)(int, const struct sigaction*, struct sigaction*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
  static bool slowed = false;
  if (!slowed && gSlowIgnoreMs >= 0 && signal == SIGTSTP && action != nullptr &&
      action->sa_handler == SIG_IGN) {
    slowed = true;
    usleep((useconds_t)gSlowIgnoreMs * 1000);
  }
  return real(signal, action, previous);
}

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
  using Real = int (*)(int, int, const struct termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  int rc = real(fd, action, settings);
  static bool failedOnce = false;
  if (rc == 0 && (settings->c_lflag & ICANON) == 0 && !failedOnce &&
      getenv("TARRY_UNREADABLE_PAUSE") != nullptr) {
    failedOnce = true;
    gPauseJustSet = true;
  }
  SleepFor((settings->c_lflag & ICANON) != 0 ? "TARRY_SLOW_RESTORE_MS"
                                             : "TARRY_SLOW_PAUSE_MS");
  return rc;
}

extern "C" int tcgetattr(int fd, struct termios* settings) {
  static bool first = true;
  if (gPauseJustSet) {
    gPauseJustSet = false;
    errno = EIO;
    return -1;
  }
  int rc = RealTcgetattr()(fd, settings);
  if (first) {
    first = false;
    SleepFor("TARRY_SLOW_QUERY_MS");
  }
  if (gInHandler) {
    errno = EIO;
  }
  return rc;
}

extern "C" DIR* opendir(const char* name) {
  using Real = DIR* (*)(const char*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
  const char* proc = getenv("TARRY_PROC");
  if (proc != nullptr && Same(name, "/proc")) {
    if (Same(proc, "none")) {
      errno = ENOENT;
      return nullptr;
    }
    gEmptyProc = real(name);
    return gEmptyProc;
  }
  return real(name);
}

extern "C" struct dirent* readdir(DIR* listing) {
  using Real = struct dirent* (*)(DIR*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readdir"));
  if (listing == gEmptyProc && gEmptyProc != nullptr) {
    return nullptr;
  }
  return real(listing);
}

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using Real = ssize_t (*)(int, void*, size_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "read"));
  static bool interrupted = false;
  const char* signal = getenv("TARRY_EAGAIN_SIGNAL");
  if (signal != nullptr && !interrupted && size == 1) {
    int saved = errno;
    struct termios now;
    bool atThePause =
        RealTcgetattr()(fd, &now) == 0 && (now.c_lflag & ICANON) == 0;
    errno = saved;
    if (atThePause) {
      interrupted = true;
      errno = EAGAIN;
      gInHandler = 1;
      raise(atoi(signal));
      gInHandler = 0;
      return -1;
    }
  }
  ssize_t rc = real(fd, buffer, size);
  if (rc == 1 && size == 1 && isatty(fd)) {
    SleepFor("TARRY_SLOW_AFTER_KEY_MS");
  }
  if (rc >= 0 && getenv("TARRY_STALE_EINTR") != nullptr) {
    errno = EINTR;
  }
  return rc;
}

extern "C" int close(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "close"));
  int rc = real(fd);
  if (rc == 0 && getenv("TARRY_STALE_EINTR") != nullptr) {
    errno = EINTR;
  }
  return rc;
}

extern "C" int tcdrain(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcdrain"));
  static int calls = 0;
  int rc = real(fd);
  if (++calls == 2) {
    SleepFor("TARRY_SLOW_SECOND_DRAIN_MS");
  }
  return rc;
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  using Real = pid_t (*)(pid_t, int*, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "waitpid"));
  bool late =
      getenv("TARRY_LATE_STOP_MS") != nullptr && (options & WNOHANG) == 0;
  sigset_t stops;
  sigset_t previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTSTP);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  if (late) {
    sigprocmask(SIG_BLOCK, &stops, &previous);
  }
  int reported = 0;
  pid_t rc = real(pid, &reported, options);
  int saved = errno;
  if (late && rc > 0 && WIFSTOPPED(reported)) {
    raise(SIGSTOP);
  }
  if (late) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
  }
  if (rc > 0 && WIFSTOPPED(reported)) {
    SleepFor(late ? "TARRY_LATE_STOP_MS" : "TARRY_SLOW_STOPPED_WAIT_MS");
  }
  if (status != nullptr) {
    *status = reported;
  }
  errno = saved;
  return rc;
}
