// Standard output: writes, and the last short one shown again.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

// The last text written to standard output, where it was short enough to
// keep: the prompt, once the pause has begun. Kept as its write begins: a
// stop is delivered as the write returns, and the text is on the screen
// by then.
static char gShown[64];
static volatile sig_atomic_t gShownLength;
// How often it was shown again: by a handler, while a write waited.
static volatile sig_atomic_t gShownAgain;

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  const char* bytes = static_cast<const char*>(lpBuffer);
  bool kept = false;
  if (fd == STDOUT_FILENO) {
    gShownLength = 0;
    kept = bytes != nullptr && nNumberOfBytesToWrite <= sizeof gShown;
    if (kept) {
      memcpy(gShown, bytes, nNumberOfBytesToWrite);
      gShownLength = (sig_atomic_t)nNumberOfBytesToWrite;
    }
  }
  DWORD done = 0;
  BOOL ok = fd >= 0 ? TRUE : FALSE;
  while (ok && done < nNumberOfBytesToWrite) {
    sig_atomic_t shown = gShownAgain;
    ssize_t n = write(fd, bytes + done, nNumberOfBytesToWrite - done);
    if (n > 0) {
      done += (DWORD)n;
    } else if (n < 0 && errno == EAGAIN) {
      // A full pipe, or a terminal held by Ctrl+S.
      TarryWaitFor(fd, POLLOUT);
    } else if (n < 0 && errno == EINTR) {
      // A stop while it was written: where the handler showed it whole
      // meanwhile, it stands below the shell's lines already, and the part
      // not yet out would only come twice.
      if (kept && shown != gShownAgain) {
        done = nNumberOfBytesToWrite;
      }
    } else {
      // A device that takes nothing would otherwise be retried forever.
      ok = FALSE;
    }
  }
  if (lpNumberOfBytesWritten != nullptr) {
    *lpNumberOfBytesWritten = done;
  }
  return ok;
}

void TarryShowAgain(void) {
  size_t length = (size_t)gShownLength;
  if (length > 0 && isatty(STDOUT_FILENO)) {
    ssize_t written = write(STDOUT_FILENO, gShown, length);
    (void)written;
    gShownAgain = gShownAgain + 1;
  }
}
