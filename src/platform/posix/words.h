// Splits a command text into words by the POSIX shell's quoting rules,
// without expansion of any kind and without operators.
#pragma once

#include <stddef.h>

// Room that TarrySplitWords needs for a text of textLength bytes: the
// unquoted words never outgrow the text plus one NUL, and words need a blank
// between them.
inline size_t TarryWordStorageSize(size_t textLength) { return textLength + 1; }
inline size_t TarryMaxWords(size_t textLength) { return textLength / 2 + 1; }

// Blanks (space, tab, newline) separate words; '...' is literal; "..." keeps
// blanks and honours a backslash only before $ ` " \ and newline; a backslash
// outside quotes takes the next byte literally, and backslash-newline is a
// line continuation. Writes the words, NUL-terminated, into storage and their
// starts into words, followed by a null entry (words must hold maxWords + 1).
// Returns the number of words, or -1 for an unterminated quote or more than
// maxWords words.
int TarrySplitWords(const char* text, char* storage, char** words,
                    size_t maxWords);
