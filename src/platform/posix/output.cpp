// Standard output: writes, and the last short one shown again.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

// The last text written to standard output, where it was short enough to
// keep: the prompt, once the pause has begun.
static char gShown[64];
static size_t gShownLength;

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
    } else if (n < 0 && errno == EAGAIN) {
      // A full pipe, or a terminal held by Ctrl+S.
      TarryWaitFor(fd, POLLOUT);
    } else if (n == 0 || errno != EINTR) {
      // A device that takes nothing would otherwise be retried forever.
      ok = FALSE;
    }
  }
  // Kept once written: a stop during the write shows what stood before it.
  if (fd == STDOUT_FILENO) {
    gShownLength = 0;
    if (bytes != nullptr && nNumberOfBytesToWrite <= sizeof gShown) {
      memcpy(gShown, bytes, nNumberOfBytesToWrite);
      gShownLength = nNumberOfBytesToWrite;
    }
  }
  if (lpNumberOfBytesWritten != nullptr) {
    *lpNumberOfBytesWritten = done;
  }
  return ok;
}

void TarryShowAgain(void) {
  if (gShownLength > 0 && isatty(STDOUT_FILENO)) {
    ssize_t written = write(STDOUT_FILENO, gShown, gShownLength);
    (void)written;
  }
}
