// String helpers with their Windows contracts.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform.h"

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : (int)strlen(lpString);
}

// Like Windows, stores at most 1024 bytes including the NUL and returns the
// count stored, not the count that would have been needed.
// NOLINTNEXTLINE(cert-dcl50-cpp): the Windows signature is variadic.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  static const int kLimit = 1024;
  va_list arguments;
  va_start(arguments, format);
  // The analyser loses track of va_start here (clang-tidy 14 reports the
  // list as uninitialised although it was started just above).
  // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
  int needed = vsnprintf(buffer, kLimit, format, arguments);
  va_end(arguments);
  if (needed < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return needed < kLimit ? needed : kLimit - 1;
}
