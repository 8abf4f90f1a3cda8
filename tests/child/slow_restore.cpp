// Preloaded into the launcher by a test: after each tcsetattr that turns
// line input back on (the pause handing the terminal back), it sleeps
// TARRY_SLOW_RESTORE_MS milliseconds, which widens the moment between that
// restore and what follows it enough for a test to send a signal into it.
#include <dlfcn.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

extern "C" int tcsetattr(int fd, int action, const struct termios* settings) {
  using Real = int (*)(int, int, const struct termios*);
  static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "tcsetattr"));
  int rc = real(fd, action, settings);
  const char* ms = getenv("TARRY_SLOW_RESTORE_MS");
  if (ms != nullptr && (settings->c_lflag & ICANON) != 0) {
    usleep((useconds_t)atoi(ms) * 1000);
  }
  return rc;
}
