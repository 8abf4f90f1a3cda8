// One key is one read: what a terminal sends for a single key press, taken
// whole, so that none of its bytes reaches the next program to read.
#include <errno.h>
#include <poll.h>

#include "layer.h"

// How long the rest of a key may lag behind its first byte. A terminal sends
// a key's bytes in one write (relayed over a 2,400 bit/s TCP link they came
// within 0.3 ms of each other); a serial line at 110 baud spaces them 91 ms
// apart. Short enough that a lone Escape still ends the pause at once.
static const int kKeyGapMs = 100;
// The longest escape sequence a key sends (xterm's modified function keys
// take 7 bytes); anything longer is no key and is not waited for.
static const int kMaxSequence = 16;

// The next byte of the same key, if it comes within the gap.
static int NextKeyByte(int fd, unsigned char* byte) {
  struct pollfd ready = {fd, POLLIN, 0};
  int rc;
  do {
    rc = poll(&ready, 1, kKeyGapMs);
  } while (rc < 0 && errno == EINTR);
  if (rc <= 0) {
    return 0;
  }
  return TarryReadWaiting(fd, byte, 1) == 1;
}

static int Utf8Continuations(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) {
    return 1;
  }
  if (lead >= 0xE0 && lead <= 0xEF) {
    return 2;
  }
  return lead >= 0xF0 && lead <= 0xF4 ? 3 : 0;
}

// A byte that breaks a sequence is taken with it: a terminal cannot unread.
static void TakeUtf8Rest(int fd, unsigned char lead) {
  unsigned char byte;
  for (int left = Utf8Continuations(lead); left > 0; --left) {
    if (!NextKeyByte(fd, &byte) || (byte & 0xC0) != 0x80) {
      return;
    }
  }
}

// A CSI sequence after "ESC [": parameters and intermediates (0x20 to
// 0x3F) up to a final byte. rxvt ends its shifted keys in "$", otherwise an
// intermediate; the Linux console sends its F1 to F5 as "ESC [ [" and a
// letter.
static void TakeCsi(int fd) {
  unsigned char byte;
  for (int i = 0; i < kMaxSequence && NextKeyByte(fd, &byte); ++i) {
    if (i == 0 && byte == '[') {
      NextKeyByte(fd, &byte);
      return;
    }
    if (byte == '$' || byte < 0x20 || byte > 0x3F) {
      return;
    }
  }
}

// An SS3 sequence after "ESC O": one final byte, after the parameters that
// some terminals put in for a modifier ("ESC O 2 P", Shift+F1).
static void TakeSs3(int fd) {
  unsigned char byte;
  for (int i = 0; i < kMaxSequence && NextKeyByte(fd, &byte); ++i) {
    if (byte < 0x30 || byte > 0x3F) {
      return;
    }
  }
}

// What follows an Escape within the gap: a CSI or SS3 sequence, the one
// character of Alt+key, or, for Alt with a key that sends a sequence of its
// own (rxvt's Alt+Up, "ESC ESC [ A"), a second Escape and that sequence.
static void TakeAfterEscape(int fd, bool altAllowed) {
  unsigned char byte;
  if (!NextKeyByte(fd, &byte)) {
    return;  // a lone Escape
  }
  if (byte == '[') {
    TakeCsi(fd);
  } else if (byte == 'O') {
    TakeSs3(fd);
  } else if (byte == 0x1B && altAllowed) {
    TakeAfterEscape(fd, false);
  } else {
    TakeUtf8Rest(fd, byte);
  }
}

// Takes what the terminal sent for the same key after its first byte: a
// UTF-8 character's continuation bytes, or what follows an Escape.
void TarryTakeRestOfKey(int fd, unsigned char first) {
  if (first == 0x1B) {
    TakeAfterEscape(fd, true);
  } else {
    TakeUtf8Rest(fd, first);
  }
}
