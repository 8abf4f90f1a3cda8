// The message shown when the command cannot be started.
#pragma once

#include "platform.h"

// The message buffer: 26 bytes of fixed text and the NUL leave room for 485
// bytes of command text.
#define TARRY_MESSAGE_BUFFER_SIZE 512

// Writes "Could not start process: <command text>\n" into buffer, which
// holds TARRY_MESSAGE_BUFFER_SIZE bytes; a longer command text is cut at 485
// bytes, never overflowed. Returns the byte count, the NUL not counted.
int FormatStartFailure(LPSTR buffer, LPCSTR command);
