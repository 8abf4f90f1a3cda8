#include "start_failure.h"

// The precision keeps the longest command text inside the buffer with the
// fixed text and the final line feed. The command text is an argument, never
// the format, so a "%" in it is printed as it stands.
static const CHAR kStartFailedFormat[] = "Could not start process: %.485s\n";

static_assert(sizeof("Could not start process: \n") - 1 + 485 + 1 ==
                  TARRY_MESSAGE_BUFFER_SIZE,
              "the precision must match the buffer");

int FormatStartFailure(LPSTR buffer, LPCSTR command) {
  return wsprintfA(buffer, kStartFailedFormat, command);
}
