// Preloaded into the launcher by a test, it widens a moment of the pause
// enough for a test to act inside it:
// - TARRY_SLOW_RESTORE_MS: after each tcsetattr that turns line input back
//   on (the pause handing the terminal back), it sleeps that long;
// - TARRY_SLOW_PAUSE_MS: likewise after each tcsetattr that turns it off
//   (the pause's own settings going on);
// - TARRY_SLOW_QUERY_MS: likewise after the first tcgetattr (the launcher
//   reading the settings it will hand back).
#include <dlfcn.h>
#include <stdlib.h>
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
