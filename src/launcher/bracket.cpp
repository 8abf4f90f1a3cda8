#include "bracket.h"

LPSTR FindChar(CHAR ch, LPSTR text) {
  while (*text != ch && *text != '\0') {
    ++text;
  }
  return *text == '\0' ? nullptr : text;
}

LPSTR ExtractCommand(LPSTR rawLine) {
  // Both searches run from the start of the line, and both happen before
  // either is tested: a "]" before the "[" still ends the command.
  LPSTR open = FindChar('[', rawLine);
  LPSTR close = FindChar(']', rawLine);
  if (open == nullptr || close == nullptr) {
    return nullptr;
  }
  *close = '\0';
  return open + 1;
}
