/*
 * Unquotes a command text in one forward pass, copying each word into the caller's storage. The
 * quote helpers advance the shared output pointer and return where reading resumes, or null for an
 * open quote. Adjacent pieces therefore join: a'b c'd gives the single word ab cd.
 */
#include "words.h"

static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

static bool IsEscapableInDoubleQuotes(char c) {
  return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

static bool IsLineContinuation(const char* p) {
  return p[0] == '\\' && p[1] == '\n';
}

// Copies a single-quoted run, p just past the opening quote. Returns the
// byte after the closing quote, or null when the quote is never closed.
static const char* CopySingleQuoted(const char* p, char** out) {
  while (*p != '\0' && *p != '\'') {
    *(*out)++ = *p++;
  }
  return *p == '\0' ? nullptr : p + 1;
}

static const char* CopyDoubleQuoted(const char* p, char** out) {
  while (*p != '\0' && *p != '"') {
    if (p[0] == '\\' && IsEscapableInDoubleQuotes(p[1])) {
      if (p[1] == '\n') {
        p += 2;
        continue;
      }
      // Only the backslash is dropped here; the copy below takes the escaped byte, so \" does not
      // end the run.
      ++p;
    }
    *(*out)++ = *p++;
  }
  return *p == '\0' ? nullptr : p + 1;
}

int TarrySplitWords(const char* text, char* storage, char** words,
                    size_t maxWords) {
  const char* p = text;
  char* out = storage;
  size_t count = 0;
  for (;;) {
    while (IsBlank(*p) || IsLineContinuation(p)) {
      p += IsBlank(*p) ? 1 : 2;
    }
    if (*p == '\0') {
      break;
    }
    if (count == maxWords) {
      return -1;
    }
    // The start is recorded before any byte is copied, so '' still yields an empty word.
    words[count++] = out;
    while (*p != '\0' && !IsBlank(*p)) {
      if (*p == '\'') {
        p = CopySingleQuoted(p + 1, &out);
      } else if (*p == '"') {
        p = CopyDoubleQuoted(p + 1, &out);
      } else if (IsLineContinuation(p)) {
        p += 2;
      } else if (p[0] == '\\' && p[1] != '\0') {
        *out++ = p[1];
        p += 2;
      } else {
        *out++ = *p++;
      }
      // An open quote must be caught here, before the loop condition reads through p again.
      if (p == nullptr) {
        return -1;
      }
    }
    *out++ = '\0';
  }
  words[count] = nullptr;
  return (int)count;
}
