// The command line's only syntax: the command stands between the first "["
// and the first "]" of the raw command line.
#pragma once

#include "platform.h"

// The first byte of text equal to ch, or null when the terminating NUL comes
// first (so a search for NUL itself finds nothing). Only reads.
LPSTR FindChar(CHAR ch, LPSTR text);

// Cuts the command text out of the raw command line in place, by writing one
// NUL over the first "]". Returns the command text, or null when there is no
// bracketed command; then the line is left untouched.
LPSTR ExtractCommand(LPSTR rawLine);
