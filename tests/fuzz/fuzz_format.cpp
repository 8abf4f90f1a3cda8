// The launch-failure message: always inside its buffer, always the whole
// fixed text and the final line feed, the command text cut at 485 bytes and
// otherwise printed as it stands.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "start_failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string command((const char*)data, size);
  command = command.substr(0, command.find('\0'));
  // Exactly the buffer's size on the heap, so an overflow is caught.
  char* buffer = (char*)malloc(TARRY_MESSAGE_BUFFER_SIZE);
  int length = FormatStartFailure(buffer, command.c_str());
  std::string expected =
      "Could not start process: " + command.substr(0, 485) + "\n";
  if (length != (int)expected.size() || length >= TARRY_MESSAGE_BUFFER_SIZE)
    abort();
  if (memcmp(buffer, expected.data(), expected.size()) != 0) abort();
  if (buffer[length] != '\0') abort();
  free(buffer);
  return 0;
}
