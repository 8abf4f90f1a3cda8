// Standard handles, and the descriptors behind them.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include "layer.h"
#include "platform.h"

static TarryHandle gStdHandles[3] = {
    {kTarryFileHandle, 0},
    {kTarryFileHandle, 1},
    {kTarryFileHandle, 2},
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

// A descriptor that another program left non-blocking (they share its flags)
// is waited on rather than changed, as Windows handles block.
void TarryWaitFor(int fd, short events) {
  struct pollfd ready = {fd, events, 0};
  poll(&ready, 1, -1);
}

ssize_t TarryReadWaiting(int fd, void* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
      return n;
    }
    if (errno == EAGAIN) {
      TarryWaitFor(fd, POLLIN);
    }
  }
}
