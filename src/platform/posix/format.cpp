// String helpers with their Windows contracts.
#include <stdarg.h>
#include <string.h>

#include "platform.h"

int WINAPI lstrlenA(LPCSTR lpString) {
  return lpString == nullptr ? 0 : (int)strlen(lpString);
}

namespace {

// Like Windows, at most 1024 bytes are stored, the NUL included.
const int kLimit = 1024;

// What the launcher formats: text, "%%", and a string, "%s", with the
// most bytes to take of it as a precision ("%.485s"); a null string shows
// as "(null)", as on Windows. Any other conversion, flag or width fails as
// an unknown one does there: "" is stored and 0 returned. Returns the
// count stored, not the count that would have been needed. Our own, rather
// than vsnprintf, whose floating point and wide characters would double the
// size of a static launcher.
int Format(LPSTR buffer, LPCSTR format, va_list arguments) {
  int count = 0;
  for (const char* p = format; *p != '\0'; ++p) {
    const char* text = p;
    int length = 1;
    if (*p == '%' && p[1] == '%') {
      ++p;
    } else if (*p == '%') {
      int most = -1;
      if (p[1] == '.') {
        most = 0;
        for (p += 2; *p >= '0' && *p <= '9'; ++p) {
          most = most < kLimit ? most * 10 + (*p - '0') : kLimit;
        }
        --p;
      }
      if (p[1] != 's') {
        count = 0;
        break;
      }
      ++p;
      // wsprintfA's va_start set the list up; clang's analyzer loses that
      // where it follows the call inline.
      // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
      text = va_arg(arguments, const char*);
      if (text == nullptr) {
        text = "(null)";
      }
      for (length = 0; (most < 0 || length < most) && text[length] != '\0';
           ++length) {
      }
    }
    for (int i = 0; i < length && count < kLimit - 1; ++i) {
      buffer[count++] = text[i];
    }
  }
  buffer[count] = '\0';
  return count;
}

}  // namespace

// NOLINTNEXTLINE(cert-dcl50-cpp): the Windows signature is variadic.
int wsprintfA(LPSTR buffer, LPCSTR format, ...) {
  va_list arguments;
  va_start(arguments, format);
  int count = Format(buffer, format, arguments);
  va_end(arguments);
  return count;
}
