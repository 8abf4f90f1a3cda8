// Preloaded into the launcher by a test, it holds the launcher (or its
// child) at a named point until the test lets it go, so that the test acts
// at exactly that moment; or it takes away what the launcher relies on.
//
// - TARRY_HOLD=point,point,... with TARRY_HOLD_DIR=dir (the test makes the
//   FIFOs dir/held and dir/go): at each point named, in that order, the
//   library writes the point's name and a newline to dir/held, then waits
//   for one byte on dir/go. A point is held once. The points:
//   begin     in the launcher, at its first tcgetpgrp: as it looks at the
//             terminal just before the start (the command has not started);
//   exec:N    in the launcher's child, before its Nth execve: exec:1 before
//             the first, exec:2 after the first PATH entry failed;
//   deathsig  in the launcher's child, as it asks for a signal at the
//             launcher's death (PR_SET_PDEATHSIG), before it has asked;
//   wait      in the launcher, before its first waitpid: the command has
//             started, the wait has not begun;
//   stopped   after a waitpid that reports the child stopped: the launcher
//             is about to act on that stop;
//   ended     after the waitpid that reports the child's end;
//   peek      before a waitid that only looks at the child's next report
//             (WNOWAIT): continued, the launcher is about to decide whether
//             its command needs a continue of its own;
//   written   just as the write of the launcher's prompt returns, where a
//             signal that came during the write is delivered;
//   default   as the launcher sets a stop signal to its default (its
//             handler for that stop is about to stop it);
//   back      as the handler of a stop puts itself back once that stop is
//             over (a stop signal that the launcher last set to its
//             default gets a handler again): the pause is to go on;
//   raise     as the launcher raises a terminal stop for itself (the stop
//             it takes for its command's, or its pause's handler's);
//   dropped   once the launcher has taken the stops that were pending, as
//             its own is about to stop it (a sigtimedwait that does not
//             wait finds none);
//   continued once the launcher has taken the continue that came after a
//             stop of its own (a sigtimedwait with a time limit takes
//             SIGCONT): it is about to go on from that stop;
//   prompt    once the launcher's prompt is out, at the next call that asks
//             the terminal for its foreground (the query begins);
//   query     after the first tcgetattr once the prompt is out: the
//             settings the pause will hand back;
//   drain:N   after the Nth tcdrain (drain:2: the wait for the foreground
//             as the pause's settings go on);
//   paused    after a tcsetattr that turns line input off (the pause's
//             settings went on);
//   restored  after a tcsetattr that turns line input on (the pause handed
//             the terminal back);
//   key       after a one-byte read of a terminal that returned its byte;
//   gap       after a wait for the next byte of a key (a poll of one
//             terminal with a time limit) that ran out: the key is over.
//   Read once as the library loads, and taken out of the environment, so
//   that the commands the launcher starts hold nowhere.
// - TARRY_LATE_STOP=1: once a waitpid has a child's stop report, the
//   library stops the launcher (SIGSTOP), as a stop of the launcher's group
//   just after the child's would; continued, it holds at the point "late"
//   (whether or not TARRY_HOLD names it) before it returns the report,
//   which the test makes stale meanwhile.
// - TARRY_EAGAIN_SIGNAL=N: the pause's first read (one byte, from a
//   terminal without line input) takes its byte but fails with EAGAIN, as
//   on an input that another reader emptied, and signal N comes between
//   that failure and the launcher's look at errno. While N's handler runs,
//   every tcgetattr leaves errno at EIO, as a C library may do in a call
//   that succeeds.
// - TARRY_EINTR=call,call,...: the first call of each kind named fails with
//   EINTR and does nothing, as one that a signal interrupted: waitpid, the
//   start report's read (four bytes from a pipe), tcdrain (the first two).
//   Read as the library loads, as TARRY_HOLD is.
// - TARRY_ENDLESS_GAPS=N: the first N waits for the next byte of a key (a
//   poll of one terminal with a time limit) wait without one, so that a
//   test can act while the launcher is surely in such a wait.
// - TARRY_WRITE_NOTHING=E: every write of the launcher's to standard
//   output writes nothing and returns 0, as a device or a FUSE file system
//   may answer, with errno left at E, as earlier calls may have left it.
// - TARRY_SHORT_PROMPT=N: the prompt's first write takes its first N bytes
//   alone, and then the terminal's output is held up (as by Ctrl+S), so
//   that the write of the rest waits until the test lets the output go on.
// - TARRY_LOG_BACKGROUND=path: each tcsetattr that the launcher makes while
//   its group is not the terminal's foreground is noted in that file.
// Or it takes away what the launcher relies on:
// - TARRY_PROC=none: opendir("/proc") fails (ENOENT), as where no /proc is
//   mounted; TARRY_PROC=empty: /proc opens but lists nothing;
// - TARRY_UNREADABLE_PAUSE=1: the tcgetattr just after the pause's
//   settings went on fails (EIO), once;
// - TARRY_EPOLL_FULL=1: epoll_ctl refuses every descriptor (ENOSPC), as
//   where the user's watches have reached fs.epoll.max_user_watches;
// - TARRY_STALE_EINTR=1: every read and close that succeeds leaves errno at
//   EINTR, as a C library may leave errno changed by a call that succeeds.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Tcgetattr = int (*)(int, struct termios*);

Tcgetattr RealTcgetattr() {
  static Tcgetattr real =
      reinterpret_cast<Tcgetattr>(dlsym(RTLD_NEXT, "tcgetattr"));
  return real;
}

// Set while the signal of TARRY_EAGAIN_SIGNAL is being handled.
volatile sig_atomic_t gInHandler = 0;

// <string.h> is left out: the launcher's own calls stay the C library's.
size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

bool Same(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// The points to hold at, in order, parsed once; the child of a vfork shares
// them, so a point held there is held once in all.
struct Point {
  char spec[24];  // as named: "exec:2", reported so when held
  char name[16];
  long count;  // the Nth event of its kind; 0: the first that comes
};
Point gPoints[16];
int gPointCount = 0;
int gNextPoint = 0;
char gHeld[256];
char gGo[256];

void Copy(char* out, size_t size, const char* a, const char* b) {
  size_t n = 0;
  for (const char* p = a; *p != '\0' && n + 1 < size; ++p) {
    out[n++] = *p;
  }
  for (const char* p = b; *p != '\0' && n + 1 < size; ++p) {
    out[n++] = *p;
  }
  out[n] = '\0';
}

// Only system calls here: the child of a vfork holds too, and the
// library's own read and close must not be taken for the launcher's.
void Hold(const char* point) {
  int saved = errno;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, gHeld, O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    syscall(SYS_write, fd, point, Length(point));
    syscall(SYS_write, fd, "\n", 1);
    syscall(SYS_close, fd);
  }
  fd = (int)syscall(SYS_openat, AT_FDCWD, gGo, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char byte;
    while (syscall(SYS_read, fd, &byte, 1) < 0 && errno == EINTR) {
    }
    syscall(SYS_close, fd);
  }
  errno = saved;
}

// Holds where the next point named is this one (the countth of its kind).
void At(const char* name, long count) {
  if (gNextPoint < gPointCount && Same(gPoints[gNextPoint].name, name) &&
      (gPoints[gNextPoint].count == 0 || gPoints[gNextPoint].count == count)) {
    Hold(gPoints[gNextPoint++].spec);
  }
}

void ParsePoints(const char* list) {
  const char* p = list;
  while (*p != '\0' && gPointCount < 16) {
    Point& point = gPoints[gPointCount++];
    size_t length = 0;
    for (const char* q = p; *q != '\0' && *q != ','; ++q) {
      if (length + 1 < sizeof point.spec) {
        point.spec[length++] = *q;
      }
    }
    point.spec[length] = '\0';
    size_t n = 0;
    for (; *p != '\0' && *p != ',' && *p != ':'; ++p) {
      if (n + 1 < sizeof point.name) {
        point.name[n++] = *p;
      }
    }
    point.name[n] = '\0';
    point.count = 0;
    if (*p == ':') {
      point.count = strtol(p + 1, const_cast<char**>(&p), 10);
    }
    if (*p == ',') {
      ++p;
    }
  }
}

// Whether TARRY_EINTR names kind, and the call of that kind is one of the
// first count: then it is to fail.
char gEintr[64];

bool Interrupt(const char* kind, long* calls, long count) {
  const char* list = gEintr;
  if (list[0] == '\0' || ++*calls > count) {
    return false;
  }
  size_t length = Length(kind);
  for (const char* p = list; *p != '\0';) {
    size_t n = 0;
    while (p[n] != '\0' && p[n] != ',') {
      ++n;
    }
    bool same = n == length;
    for (size_t i = 0; same && i < n; ++i) {
      same = p[i] == kind[i];
    }
    if (same) {
      errno = EINTR;
      return true;
    }
    p += n + (p[n] == ',' ? 1 : 0);
  }
  return false;
}

pid_t gLoadedIn = 0;
long gEndlessGaps = 0;
int gWriteNothing = -1;
long gShortPrompt = 0;
bool gLateStop = false;
bool gPromptOut = false;

__attribute__((constructor)) void TakeSettings() {
  gLoadedIn = getpid();
  const char* points = getenv("TARRY_HOLD");
  const char* dir = getenv("TARRY_HOLD_DIR");
  if (points != nullptr && dir != nullptr) {
    ParsePoints(points);
    Copy(gHeld, sizeof gHeld, dir, "/held");
    Copy(gGo, sizeof gGo, dir, "/go");
  }
  gLateStop = getenv("TARRY_LATE_STOP") != nullptr;
  const char* gaps = getenv("TARRY_ENDLESS_GAPS");
  gEndlessGaps = gaps != nullptr ? strtol(gaps, nullptr, 10) : 0;
  unsetenv("TARRY_ENDLESS_GAPS");
  const char* nothing = getenv("TARRY_WRITE_NOTHING");
  gWriteNothing = nothing != nullptr ? atoi(nothing) : -1;
  unsetenv("TARRY_WRITE_NOTHING");
  const char* shortPrompt = getenv("TARRY_SHORT_PROMPT");
  gShortPrompt = shortPrompt != nullptr ? atol(shortPrompt) : 0;
  unsetenv("TARRY_SHORT_PROMPT");
  const char* eintr = getenv("TARRY_EINTR");
  if (eintr != nullptr) {
    Copy(gEintr, sizeof gEintr, eintr, "");
  }
  unsetenv("TARRY_EINTR");
  unsetenv("TARRY_HOLD");
  unsetenv("TARRY_HOLD_DIR");
  unsetenv("TARRY_LATE_STOP");
}

// The listing of /proc that TARRY_PROC=empty shows as empty, once opened.
DIR* gEmptyProc = nullptr;
bool gEmptyOpen = false;

// Set by the tcsetattr that put the pause's settings on, for the
// tcgetattr that follows it (TARRY_UNREADABLE_PAUSE).
bool gPauseJustSet = false;

const char kPrompt[] = "Press the any key...\n";

}  // namespace

extern "C" int execve(const char* path, char* const argv[],
                      char* const envp[]) {
  using Real = int (*)(const char*, char* const[], char* const[]);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "execve"));
  static long calls = 0;
  At("exec", ++calls);
  return real(path, argv, envp);
}

// A system call of its own, not the C library's: the child of a vfork
// makes it.
extern "C" int prctl(int option, ...) {
  va_list rest;
  va_start(rest, option);
  unsigned long args[4];
  for (unsigned long& arg : args) {
    arg = va_arg(rest, unsigned long);
  }
  va_end(rest);
  if (option == PR_SET_PDEATHSIG) {
    At("deathsig", 0);
  }
  return (int)syscall(SYS_prctl, option, args[0], args[1], args[2], args[3]);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t size) {
  using Real = ssize_t (*)(int, const void*, size_t);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "write"));
  if (fd == 1 && gWriteNothing >= 0 && size > 0 && getpid() == gLoadedIn) {
    errno = gWriteNothing;
    return 0;
  }
  if (fd == 1 && gShortPrompt > 0 && size == sizeof kPrompt - 1 &&
      memcmp(buffer, kPrompt, size) == 0 && getpid() == gLoadedIn) {
    size_t part = (size_t)gShortPrompt;
    gShortPrompt = 0;
    ssize_t rc = real(fd, buffer, part < size ? part : size);
    tcflow(1, TCOOFF);
    return rc;
  }
  ssize_t rc = real(fd, buffer, size);
  if (fd == 1 && rc == (ssize_t)(sizeof kPrompt - 1)) {
    const char* bytes = static_cast<const char*>(buffer);
    bool prompt = true;
    for (size_t i = 0; i + 1 < sizeof kPrompt; ++i) {
      prompt = prompt && bytes[i] == kPrompt[i];
    }
    if (prompt) {
      At("written", 0);
    }
    gPromptOut = gPromptOut || prompt;
  }
  return rc;
}

extern "C" int sigaction(int signal, const struct sigaction* action,
                         struct sigaction* previous) {
  using Real = int (*)(int, const struct sigaction*, struct sigaction*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigaction"));
  // Which stops the launcher last set to their default.
  static bool atDefault[NSIG];
  if (action != nullptr &&
      (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU)) {
    if (action->sa_handler == SIG_DFL) {
      atDefault[signal] = true;
      At("default", 0);
    } else if (action->sa_handler != SIG_IGN && atDefault[signal]) {
      atDefault[signal] = false;
      At("back", 0);
    }
  }
  return real(signal, action, previous);
}

extern "C" int sigtimedwait(const sigset_t* set, siginfo_t* info,
                            const struct timespec* timeout) {
  using Real = int (*)(const sigset_t*, siginfo_t*, const struct timespec*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "sigtimedwait"));
  int rc = real(set, info, timeout);
  if (rc < 0 && timeout != nullptr && timeout->tv_sec == 0 &&
      timeout->tv_nsec == 0 && sigismember(set, SIGTSTP) == 1) {
    At("dropped", 0);
  }
  if (rc == SIGCONT && timeout != nullptr) {
    At("continued", 0);
  }
  return rc;
}

extern "C" int raise(int signal) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "raise"));
  if (getpid() == gLoadedIn &&
      (signal == SIGTSTP || signal == SIGTTIN || signal == SIGTTOU)) {
    At("raise", 0);
  }
  return real(signal);
}

using Tcgetpgrp = pid_t (*)(int);

Tcgetpgrp RealTcgetpgrp() {
  static Tcgetpgrp real =
      reinterpret_cast<Tcgetpgrp>(dlsym(RTLD_NEXT, "tcgetpgrp"));
  return real;
}

extern "C" pid_t tcgetpgrp(int fd) {
  static bool begun = false;
  if (!begun && getpid() == gLoadedIn) {
    begun = true;
    At("begin", 0);
  }
  if (gPromptOut) {
    At("prompt", 0);
  }
  return RealTcgetpgrp()(fd);
}

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
  using Real = int (*)(int, int, const struct termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  const char* log = getenv("TARRY_LOG_BACKGROUND");
  if (log != nullptr && RealTcgetpgrp()(fd) != getpgrp()) {
    int out = (int)syscall(SYS_openat, AT_FDCWD, log,
                           O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (out >= 0) {
      syscall(SYS_write, out, "tcsetattr\n", 10);
      syscall(SYS_close, out);
    }
  }
  int rc = real(fd, action, settings);
  static bool failedOnce = false;
  if (rc == 0 && (settings->c_lflag & ICANON) == 0 && !failedOnce &&
      getenv("TARRY_UNREADABLE_PAUSE") != nullptr) {
    failedOnce = true;
    gPauseJustSet = true;
  }
  At((settings->c_lflag & ICANON) != 0 ? "restored" : "paused", 0);
  return rc;
}

extern "C" int tcgetattr(int fd, struct termios* settings) {
  static bool queried = false;
  if (gPauseJustSet) {
    gPauseJustSet = false;
    errno = EIO;
    return -1;
  }
  int rc = RealTcgetattr()(fd, settings);
  if (gPromptOut && !queried) {
    queried = true;
    At("query", 0);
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
    gEmptyOpen = gEmptyProc != nullptr;
    return gEmptyProc;
  }
  return real(name);
}

extern "C" struct dirent* readdir(DIR* listing) {
  using Real = struct dirent* (*)(DIR*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "readdir"));
  // A null listing goes on to the C library, as it came. readdir's
  // parameter is declared nonnull, so "listing == gEmptyProc" would let the
  // compiler drop a check of gEmptyProc against null: the flag says it.
  if (gEmptyOpen && listing == gEmptyProc) {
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
      real(fd, buffer, size);
      errno = EAGAIN;
      gInHandler = 1;
      raise(atoi(signal));
      gInHandler = 0;
      return -1;
    }
  }
  static long reports = 0;
  struct stat kind;
  if (size == sizeof(int) && fstat(fd, &kind) == 0 && S_ISFIFO(kind.st_mode) &&
      Interrupt("report", &reports, 1)) {
    return -1;
  }
  ssize_t rc = real(fd, buffer, size);
  if (rc == 1 && size == 1 && isatty(fd)) {
    At("key", 0);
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

extern "C" int poll(struct pollfd* fds, nfds_t count, int timeout) {
  using Real = int (*)(struct pollfd*, nfds_t, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "poll"));
  bool gap = count == 1 && timeout > 0 && (fds[0].events & POLLIN) != 0 &&
             isatty(fds[0].fd);
  if (gEndlessGaps > 0 && gap) {
    --gEndlessGaps;
    timeout = -1;
  }
  int rc = real(fds, count, timeout);
  if (gap && rc == 0) {
    At("gap", 0);
  }
  return rc;
}

extern "C" int epoll_ctl(int watch, int op, int fd, struct epoll_event* event) {
  using Real = int (*)(int, int, int, struct epoll_event*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "epoll_ctl"));
  if (getenv("TARRY_EPOLL_FULL") != nullptr) {
    errno = ENOSPC;
    return -1;
  }
  return real(watch, op, fd, event);
}

extern "C" int tcdrain(int fd) {
  using Real = int (*)(int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcdrain"));
  static long calls = 0;
  static long interrupted = 0;
  if (Interrupt("tcdrain", &interrupted, 2)) {
    return -1;
  }
  int rc = real(fd);
  At("drain", ++calls);
  return rc;
}

extern "C" int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  using Real = int (*)(idtype_t, id_t, siginfo_t*, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "waitid"));
  if ((options & WNOWAIT) != 0 && getpid() == gLoadedIn) {
    At("peek", 0);
  }
  return real(type, id, info, options);
}

extern "C" pid_t waitpid(pid_t pid, int* status, int options) {
  using Real = pid_t (*)(pid_t, int*, int);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "waitpid"));
  static long interrupted = 0;
  if (getpid() == gLoadedIn && Interrupt("waitpid", &interrupted, 1)) {
    return -1;
  }
  static bool first = true;
  if (first && getpid() == gLoadedIn) {
    first = false;
    At("wait", 0);
  }
  int reported = 0;
  pid_t rc = real(pid, &reported, options);
  int saved = errno;
  if (rc > 0 && WIFSTOPPED(reported)) {
    if (gLateStop) {
      raise(SIGSTOP);
      Hold("late");
    }
    At("stopped", 0);
  }
  if (rc > 0 && (WIFEXITED(reported) || WIFSIGNALED(reported))) {
    At("ended", 0);
  }
  if (status != nullptr) {
    *status = reported;
  }
  errno = saved;
  return rc;
}
