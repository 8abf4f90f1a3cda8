// Standard handles, reads and writes.
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

static TarryHandle gStdHandles[3] = {
    {kTarryFileHandle, 0},
    {kTarryFileHandle, 1},
    {kTarryFileHandle, 2},
};

// The last text written to standard output, where it was short enough to
// keep: the prompt, when the pause begins.
static char gShown[64];
static size_t gShownLength;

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

// A descriptor that another program left non-blocking (they share its flags)
// is waited on rather than changed, as Windows handles block.
static void WaitFor(int fd, short events) {
  struct pollfd ready = {fd, events, 0};
  poll(&ready, 1, -1);
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer,
                      DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  const char* bytes = static_cast<const char*>(lpBuffer);
  if (fd == STDOUT_FILENO) {
    gShownLength = 0;
    if (bytes != nullptr && nNumberOfBytesToWrite <= sizeof gShown) {
      memcpy(gShown, bytes, nNumberOfBytesToWrite);
      gShownLength = nNumberOfBytesToWrite;
    }
  }
  DWORD done = 0;
  BOOL ok = fd >= 0 ? TRUE : FALSE;
  while (ok && done < nNumberOfBytesToWrite) {
    ssize_t n = write(fd, bytes + done, nNumberOfBytesToWrite - done);
    if (n > 0) {
      done += (DWORD)n;
    } else if (n < 0 && errno == EAGAIN) {
      // A full pipe, or a terminal held by Ctrl+S.
      WaitFor(fd, POLLOUT);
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

void TarryShowAgain(void) {
  if (gShownLength > 0 && isatty(STDOUT_FILENO)) {
    ssize_t written = write(STDOUT_FILENO, gShown, gShownLength);
    (void)written;
  }
}

ssize_t TarryReadWaiting(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return n;
    }
    if (errno == EAGAIN) {
      WaitFor(fd, POLLIN);
    }
  }
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  ssize_t n =
      fd >= 0 ? TarryReadWaiting(fd, lpBuffer, nNumberOfBytesToRead) : -1;
  if (n == 1 && nNumberOfBytesToRead == 1 && TarryWholeKeys(fd)) {
    TarryTakeRestOfKey(fd, *static_cast<unsigned char*>(lpBuffer));
  }
  if (lpNumberOfBytesRead != nullptr) {
    *lpNumberOfBytesRead = n > 0 ? (DWORD)n : 0;
  }
  return n >= 0 ? TRUE : FALSE;
}
