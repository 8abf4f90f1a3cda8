// The bracket extraction against a plain restatement of its rule: the
// command runs from after the first "[" to the first "]", which alone
// becomes NUL.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bracket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string line((const char*)data, size);
  line = line.substr(0, line.find('\0'));
  std::string original = line;
  size_t open = original.find('[');
  size_t close = original.find(']');

  if (!original.empty()) {
    LPSTR hit = FindChar(original[0], &line[0]);
    if (hit != &line[0]) abort();
  }
  if (FindChar('\0', &line[0]) != nullptr) abort();

  LPSTR command = ExtractCommand(&line[0]);
  if (open == std::string::npos || close == std::string::npos) {
    if (command != nullptr || line != original) abort();
    return 0;
  }
  if (command != &line[open + 1]) abort();
  std::string expected = original;
  expected[close] = '\0';
  if (line != expected) abort();
  return 0;
}
