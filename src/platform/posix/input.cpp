// Standard input: reads, a whole key at a time during the pause.
#include "layer.h"
#include "platform.h"

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED) {
  int fd = TarryHandleFd(hFile);
  bool key = nNumberOfBytesToRead == 1 && TarryWholeKeys(fd);
  ssize_t n = -1;
  if (fd >= 0) {
    n = key ? TarryReadKey(fd, lpBuffer)
            : TarryReadWaiting(fd, lpBuffer, nNumberOfBytesToRead);
  }
  if (n == 1 && key) {
    TarryTakeRestOfKey(fd, *static_cast<unsigned char*>(lpBuffer));
  }
  if (lpNumberOfBytesRead != nullptr) {
    *lpNumberOfBytesRead = n > 0 ? (DWORD)n : 0;
  }
  return n >= 0 ? TRUE : FALSE;
}
