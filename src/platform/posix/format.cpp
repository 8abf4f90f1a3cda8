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

// A conversion without a precision (Number never returns a negative one).
const int kNoPrecision = -1;

struct Output {
  char* buffer;
  int count;
};

void Put(Output* out, char c) {
  if (out->count < kLimit - 1) {
    out->buffer[out->count++] = c;
  }
}

void PutMany(Output* out, char c, int times) {
  for (; times > 0; --times) {
    Put(out, c);
  }
}

int Number(const char** text) {
  int value = 0;
  for (; **text >= '0' && **text <= '9'; ++*text) {
    value = value < kLimit ? value * 10 + (**text - '0') : kLimit;
  }
  return value;
}

// Windows' own conversions for narrow text: %c, %d, %i, %u, %x, %X, %s and
// %%, with the flags -, 0 and #, a width, a precision (the most characters
// of a string, the fewest digits of a number), and h or l before a number;
// a null string shows as "(null)". Anything else, wide text or a number
// Windows has no conversion for, fails as it does there: "" is stored and 0
// returned. Returns the count stored, not the count that would have been
// needed. Our own, rather than vsnprintf, whose floating point and wide
// characters would double the size of a static launcher.
int Format(LPSTR buffer, LPCSTR format, va_list arguments) {
  Output out = {buffer, 0};
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      Put(&out, *p);
      continue;
    }
    bool left = false;
    bool zeros = false;
    bool prefix = false;
    for (;; ++p) {
      if (p[1] == '-') {
        left = true;
      } else if (p[1] == '0') {
        zeros = true;
      } else if (p[1] == '#') {
        prefix = true;
      } else {
        break;
      }
    }
    ++p;
    int width = Number(&p);
    int precision = kNoPrecision;
    if (*p == '.') {
      ++p;
      precision = Number(&p);
    }
    char size = *p == 'h' || *p == 'l' ? *p++ : '\0';
    if (*p == '\0' || strchr("%cdiuxXs", *p) == nullptr ||
        (size == 'l' && (*p == 's' || *p == 'c'))) {
      buffer[0] = '\0';
      return 0;
    }
    char digits[24];
    const char* text = "";
    int length = 0;
    int zerosFirst = 0;
    const char* sign = "";
    switch (*p) {
      case '%':
        text = "%";
        length = 1;
        break;
      case 'c':
        digits[0] = (char)va_arg(arguments, int);
        text = digits;
        length = 1;
        break;
      case 's':
        text = va_arg(arguments, const char*);
        if (text == nullptr) {
          text = "(null)";
        }
        while ((precision == kNoPrecision || length < precision) &&
               text[length] != '\0') {
          ++length;
        }
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X': {
        bool isSigned = *p == 'd' || *p == 'i';
        long number = size == 'l' ? va_arg(arguments, long)
                                  : (long)va_arg(arguments, int);
        if (size == 'h') {
          number = isSigned ? (short)number : (unsigned short)number;
        } else if (size != 'l' && !isSigned) {
          number = (unsigned)number;
        }
        bool negative = isSigned && number < 0;
        unsigned long value =
            negative ? 0ul - (unsigned long)number : (unsigned long)number;
        unsigned base = *p == 'x' || *p == 'X' ? 16 : 10;
        const char* figures =
            *p == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
        // The digits, written backwards from the end of the buffer.
        char* first = digits + sizeof digits;
        for (; value != 0; value /= base) {
          *--first = figures[value % base];
        }
        length = (int)(digits + sizeof digits - first);
        text = first;
        sign = negative ? "-" : "";
        if (prefix && base == 16 && length > 0) {
          sign = *p == 'X' ? "0X" : "0x";
        }
        // The fewest digits: 1 unless a precision says otherwise, so that
        // 0 with a precision of 0 shows nothing.
        zerosFirst = (precision == kNoPrecision ? 1 : precision) - length;
        zerosFirst = zerosFirst > 0 ? zerosFirst : 0;
        break;
      }
      default:
        break;
    }
    int pad = width - (int)strlen(sign) - zerosFirst - length;
    // A number without a precision pads with zeros where asked to.
    if (zeros && !left && precision == kNoPrecision && *p != 's' && *p != 'c' &&
        *p != '%') {
      zerosFirst += pad > 0 ? pad : 0;
      pad = 0;
    }
    if (!left) {
      PutMany(&out, ' ', pad);
    }
    for (const char* mark = sign; *mark != '\0'; ++mark) {
      Put(&out, *mark);
    }
    PutMany(&out, '0', zerosFirst);
    for (int i = 0; i < length; ++i) {
      Put(&out, text[i]);
    }
    if (left) {
      PutMany(&out, ' ', pad);
    }
  }
  buffer[out.count] = '\0';
  return out.count;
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
