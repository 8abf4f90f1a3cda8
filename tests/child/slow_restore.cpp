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
// - TARRY_LATE_STOP_MS: a waiting waitpid holds the stop signals off, so a
//   stop of the launcher's group stops the launcher only once the child's
//   stop report is in; continued, it sleeps that long before it returns the
//   report, which is stale by then.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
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

}  // namespace

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
  using Real = int (*)(int, int, const struct termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  int rc = real(fd, action, settings);
  SleepFor((settings->c_lflag & ICANON) != 0 ? "TARRY_SLOW_RESTORE_MS"
                                             : "TARRY_SLOW_PAUSE_MS");
  return rc;
}

extern "C" int tcgetattr(int fd, struct termios* settings) {
  using Real = int (*)(int, struct termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcgetattr"));
  static bool first = true;
  int rc = real(fd, settings);
  if (first) {
    first = false;
    SleepFor("TARRY_SLOW_QUERY_MS");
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
  if (getenv("TARRY_LATE_STOP_MS") == nullptr || (options & WNOHANG) != 0) {
    return real(pid, status, options);
  }
  sigset_t stops;
  sigset_t previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTSTP);
  sigaddset(&stops, SIGTTIN);
  sigaddset(&stops, SIGTTOU);
  sigprocmask(SIG_BLOCK, &stops, &previous);
  int reported = 0;
  pid_t rc = real(pid, &reported, options);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (rc > 0 && WIFSTOPPED(reported)) {
    SleepFor("TARRY_LATE_STOP_MS");
  }
  if (status != nullptr) {
    *status = reported;
  }
  return rc;
}
