// Every key that common terminals send ends the pause whole, and the key
// typed right behind it is exactly what the next program reads. The keys
// come from the terminals' own terminfo entries, and each test checks that
// its terminal's entry (infocmp) still sends its key; the launcher itself
// never looks at TERM.
#include <gtest/gtest.h>
#include <stdio.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace tarry {
namespace {

// Decodes a terminfo string value (\E, ^X, \NNN and the rest).
std::string Decode(const std::string& value) {
  // One pass over the text. A two-character escape moves i onto its second character, and the
  // loop's own ++i then steps past it, so "\E[3;2~", seven characters, becomes six bytes: ESC, [,
  // 3, ;, 2, ~.
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '^' && i + 1 < value.size()) {
      char next = value[++i];
      out += next == '?' ? '\x7f' : (char)(next & 0x1f);
    } else if (c == '\\' && i + 1 < value.size()) {
      // Taking the escaped character here also keeps an escaped ^ from being read as the start of
      // a control character: "\E[8\^" decodes to ESC [ 8 ^, four bytes with a real caret at the
      // end.
      char next = value[++i];
      switch (next) {
        case 'E':
        case 'e':
          out += '\x1b';
          break;
        case 'n':
        case 'l':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 's':
          out += ' ';
          break;
        default:
          // Octal digits are told apart only here, after the letters; 8 and 9 are not octal and
          // stand for themselves.
          if (next >= '0' && next <= '7') {
            int code = 0;
            size_t digits = 0;
            // Steps back onto the backslash so that the loop, which looks one ahead, reads the
            // first digit again along with the others. It takes three digits at most, so a digit
            // typed after a full \NNN stays an ordinary character. \033 runs 0, 3, 27, which is
            // ESC, and i ends on the last digit.
            for (--i; digits < 3 && i + 1 < value.size() &&
                      value[i + 1] >= '0' && value[i + 1] <= '7';
                 ++digits) {
              code = code * 8 + (value[++i] - '0');
            }
            // terminfo writes NUL as \0, meaning 0x80.
            out += code == 0 ? '\x80' : (char)code;
          } else {
            out += next;  // \^ \\ \, \:
          }
      }
    } else {
      // Everything else is sent as written.
      out += c;
    }
  }
  return out;
}

// A terminal's key capabilities (extended names included) as terminfo
// writes them, by name; empty when the entry is not installed.
std::map<std::string, std::string> KeysOf(const std::string& terminal) {
  // Stays empty on each kind of failure (no shell, no infocmp, no such entry), which is the one
  // sign of failure the caller gets.
  std::map<std::string, std::string> keys;
  // -1 puts each capability on a line of its own, which the parsing below relies on, and -x adds
  // the extended names, such as kDC3 or kUP5, that many rows use. The name goes into a shell
  // command between single quotes, so it must not contain one itself.
  std::string command = "infocmp -1 -x '" + terminal + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return keys;
  }
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    // For a line "kf1=\EOP," behind one tab, start is 1, equals 4 and end 9, which gives the name
    // "kf1" and the value "\EOP". The first = ends the name, since only the value can hold
    // another; the last comma ends the value, since one inside it is written "\," and comes
    // earlier.
    size_t start = text.find_first_not_of(" \t");
    size_t equals = text.find('=');
    size_t end = text.rfind(',');
    // Keeps string capabilities whose name begins with k. A comment or another capability fails on
    // its first letter, and a boolean such as km has no = and is dropped too.
    if (start == std::string::npos || text[start] != 'k' ||
        equals == std::string::npos || end == std::string::npos ||
        end < equals) {
      continue;
    }
    // The value is kept undecoded, because the test compares it with the table's spelling, not
    // with the bytes it stands for.
    keys[text.substr(start, equals - start)] =
        text.substr(equals + 1, end - equals - 1);
  }
  // The exit status is not looked at: a failed infocmp shows as a map without entries.
  pclose(pipe);
  return keys;
}

// Every distinct key sequence that common terminals send, each once, with
// the first terminal (in the order xterm, xterm-256color, linux,
// rxvt-unicode, screen, tmux, vt220, vt100, rxvt, rxvt-unicode-256color,
// screen-256color, tmux-256color, putty, konsole, gnome, vte-256color,
// st-256color, alacritty, kitty, mintty, Eterm, cygwin, ansi, iTerm2.app)
// whose terminfo entry sends it, as that entry writes it. Made from those
// entries (ncurses 6.4: infocmp -1 -x, each key capability's value, the
// first of each value kept). Left out: a mouse report (kmous), which is no
// key, its own bytes follow it; and a lone Escape, which cannot be told
// from the start of a longer key, as documented (the whole-key table
// covers it).
struct KeyCase {
  // The name handed to infocmp, and the first half of the test's name.
  const char* terminal;
  // Case matters: xterm's kEND and kend are different keys with different sequences. The name is
  // looked up in the map from KeysOf.
  const char* capability;
  const char* written;  // as terminfo writes it
};

// Both tests below run over this table. A new row must decode to bytes that no other row has, and
// its terminal and capability together must be new, since they name the test. Backslashes are
// doubled for C++ only: "\\E[A" is the text \E[A.
const KeyCase kKeys[] = {
    {"xterm", "kDC", "\\E[3;2~"},
    {"xterm", "kEND", "\\E[1;2F"},
    {"xterm", "kHOM", "\\E[1;2H"},
    {"xterm", "kIC", "\\E[2;2~"},
    {"xterm", "kLFT", "\\E[1;2D"},
    {"xterm", "kNXT", "\\E[6;2~"},
    {"xterm", "kPRV", "\\E[5;2~"},
    {"xterm", "kRIT", "\\E[1;2C"},
    {"xterm", "ka1", "\\EOw"},
    {"xterm", "ka3", "\\EOy"},
    {"xterm", "kb2", "\\EOu"},
    {"xterm", "kbeg", "\\EOE"},
    {"xterm", "kbs", "^?"},
    {"xterm", "kc1", "\\EOq"},
    {"xterm", "kc3", "\\EOs"},
    {"xterm", "kcbt", "\\E[Z"},
    {"xterm", "kcub1", "\\EOD"},
    {"xterm", "kcud1", "\\EOB"},
    {"xterm", "kcuf1", "\\EOC"},
    {"xterm", "kcuu1", "\\EOA"},
    {"xterm", "kdch1", "\\E[3~"},
    {"xterm", "kend", "\\EOF"},
    {"xterm", "kent", "\\EOM"},
    {"xterm", "kf1", "\\EOP"},
    {"xterm", "kf10", "\\E[21~"},
    {"xterm", "kf11", "\\E[23~"},
    {"xterm", "kf12", "\\E[24~"},
    {"xterm", "kf13", "\\E[1;2P"},
    {"xterm", "kf14", "\\E[1;2Q"},
    {"xterm", "kf15", "\\E[1;2R"},
    {"xterm", "kf16", "\\E[1;2S"},
    {"xterm", "kf17", "\\E[15;2~"},
    {"xterm", "kf18", "\\E[17;2~"},
    {"xterm", "kf19", "\\E[18;2~"},
    {"xterm", "kf2", "\\EOQ"},
    {"xterm", "kf20", "\\E[19;2~"},
    {"xterm", "kf21", "\\E[20;2~"},
    {"xterm", "kf22", "\\E[21;2~"},
    {"xterm", "kf23", "\\E[23;2~"},
    {"xterm", "kf24", "\\E[24;2~"},
    {"xterm", "kf25", "\\E[1;5P"},
    {"xterm", "kf26", "\\E[1;5Q"},
    {"xterm", "kf27", "\\E[1;5R"},
    {"xterm", "kf28", "\\E[1;5S"},
    {"xterm", "kf29", "\\E[15;5~"},
    {"xterm", "kf3", "\\EOR"},
    {"xterm", "kf30", "\\E[17;5~"},
    {"xterm", "kf31", "\\E[18;5~"},
    {"xterm", "kf32", "\\E[19;5~"},
    {"xterm", "kf33", "\\E[20;5~"},
    {"xterm", "kf34", "\\E[21;5~"},
    {"xterm", "kf35", "\\E[23;5~"},
    {"xterm", "kf36", "\\E[24;5~"},
    {"xterm", "kf37", "\\E[1;6P"},
    {"xterm", "kf38", "\\E[1;6Q"},
    {"xterm", "kf39", "\\E[1;6R"},
    {"xterm", "kf4", "\\EOS"},
    {"xterm", "kf40", "\\E[1;6S"},
    {"xterm", "kf41", "\\E[15;6~"},
    {"xterm", "kf42", "\\E[17;6~"},
    {"xterm", "kf43", "\\E[18;6~"},
    {"xterm", "kf44", "\\E[19;6~"},
    {"xterm", "kf45", "\\E[20;6~"},
    {"xterm", "kf46", "\\E[21;6~"},
    {"xterm", "kf47", "\\E[23;6~"},
    {"xterm", "kf48", "\\E[24;6~"},
    {"xterm", "kf49", "\\E[1;3P"},
    {"xterm", "kf5", "\\E[15~"},
    {"xterm", "kf50", "\\E[1;3Q"},
    {"xterm", "kf51", "\\E[1;3R"},
    {"xterm", "kf52", "\\E[1;3S"},
    {"xterm", "kf53", "\\E[15;3~"},
    {"xterm", "kf54", "\\E[17;3~"},
    {"xterm", "kf55", "\\E[18;3~"},
    {"xterm", "kf56", "\\E[19;3~"},
    {"xterm", "kf57", "\\E[20;3~"},
    {"xterm", "kf58", "\\E[21;3~"},
    {"xterm", "kf59", "\\E[23;3~"},
    {"xterm", "kf6", "\\E[17~"},
    {"xterm", "kf60", "\\E[24;3~"},
    {"xterm", "kf61", "\\E[1;4P"},
    {"xterm", "kf62", "\\E[1;4Q"},
    {"xterm", "kf63", "\\E[1;4R"},
    {"xterm", "kf7", "\\E[18~"},
    {"xterm", "kf8", "\\E[19~"},
    {"xterm", "kf9", "\\E[20~"},
    {"xterm", "khome", "\\EOH"},
    {"xterm", "kich1", "\\E[2~"},
    {"xterm", "kind", "\\E[1;2B"},
    {"xterm", "knp", "\\E[6~"},
    {"xterm", "kpp", "\\E[5~"},
    {"xterm", "kri", "\\E[1;2A"},
    {"xterm", "kDC3", "\\E[3;3~"},
    {"xterm", "kDC4", "\\E[3;4~"},
    {"xterm", "kDC5", "\\E[3;5~"},
    {"xterm", "kDC6", "\\E[3;6~"},
    {"xterm", "kDC7", "\\E[3;7~"},
    {"xterm", "kDN3", "\\E[1;3B"},
    {"xterm", "kDN4", "\\E[1;4B"},
    {"xterm", "kDN5", "\\E[1;5B"},
    {"xterm", "kDN6", "\\E[1;6B"},
    {"xterm", "kDN7", "\\E[1;7B"},
    {"xterm", "kEND3", "\\E[1;3F"},
    {"xterm", "kEND4", "\\E[1;4F"},
    {"xterm", "kEND5", "\\E[1;5F"},
    {"xterm", "kEND6", "\\E[1;6F"},
    {"xterm", "kEND7", "\\E[1;7F"},
    {"xterm", "kHOM3", "\\E[1;3H"},
    {"xterm", "kHOM4", "\\E[1;4H"},
    {"xterm", "kHOM5", "\\E[1;5H"},
    {"xterm", "kHOM6", "\\E[1;6H"},
    {"xterm", "kHOM7", "\\E[1;7H"},
    {"xterm", "kIC3", "\\E[2;3~"},
    {"xterm", "kIC4", "\\E[2;4~"},
    {"xterm", "kIC5", "\\E[2;5~"},
    {"xterm", "kIC6", "\\E[2;6~"},
    {"xterm", "kIC7", "\\E[2;7~"},
    {"xterm", "kLFT3", "\\E[1;3D"},
    {"xterm", "kLFT4", "\\E[1;4D"},
    {"xterm", "kLFT5", "\\E[1;5D"},
    {"xterm", "kLFT6", "\\E[1;6D"},
    {"xterm", "kLFT7", "\\E[1;7D"},
    {"xterm", "kNXT3", "\\E[6;3~"},
    {"xterm", "kNXT4", "\\E[6;4~"},
    {"xterm", "kNXT5", "\\E[6;5~"},
    {"xterm", "kNXT6", "\\E[6;6~"},
    {"xterm", "kNXT7", "\\E[6;7~"},
    {"xterm", "kPRV3", "\\E[5;3~"},
    {"xterm", "kPRV4", "\\E[5;4~"},
    {"xterm", "kPRV5", "\\E[5;5~"},
    {"xterm", "kPRV6", "\\E[5;6~"},
    {"xterm", "kPRV7", "\\E[5;7~"},
    {"xterm", "kRIT3", "\\E[1;3C"},
    {"xterm", "kRIT4", "\\E[1;4C"},
    {"xterm", "kRIT5", "\\E[1;5C"},
    {"xterm", "kRIT6", "\\E[1;6C"},
    {"xterm", "kRIT7", "\\E[1;7C"},
    {"xterm", "kUP3", "\\E[1;3A"},
    {"xterm", "kUP4", "\\E[1;4A"},
    {"xterm", "kUP5", "\\E[1;5A"},
    {"xterm", "kUP6", "\\E[1;6A"},
    {"xterm", "kUP7", "\\E[1;7A"},
    {"xterm", "ka2", "\\EOx"},
    {"xterm", "kb1", "\\EOt"},
    {"xterm", "kb3", "\\EOv"},
    {"xterm", "kc2", "\\EOr"},
    {"xterm", "kpADD", "\\EOk"},
    {"xterm", "kpCMA", "\\EOl"},
    {"xterm", "kpDIV", "\\EOo"},
    {"xterm", "kpDOT", "\\EOn"},
    {"xterm", "kpMUL", "\\EOj"},
    {"xterm", "kpSUB", "\\EOm"},
    {"xterm", "kpZRO", "\\EOp"},
    {"linux", "kb2", "\\E[G"},
    {"linux", "kcbt", "\\E^I"},
    {"linux", "kcub1", "\\E[D"},
    {"linux", "kcud1", "\\E[B"},
    {"linux", "kcuf1", "\\E[C"},
    {"linux", "kcuu1", "\\E[A"},
    {"linux", "kend", "\\E[4~"},
    {"linux", "kf1", "\\E[[A"},
    {"linux", "kf13", "\\E[25~"},
    {"linux", "kf14", "\\E[26~"},
    {"linux", "kf15", "\\E[28~"},
    {"linux", "kf16", "\\E[29~"},
    {"linux", "kf17", "\\E[31~"},
    {"linux", "kf18", "\\E[32~"},
    {"linux", "kf19", "\\E[33~"},
    {"linux", "kf2", "\\E[[B"},
    {"linux", "kf20", "\\E[34~"},
    {"linux", "kf3", "\\E[[C"},
    {"linux", "kf4", "\\E[[D"},
    {"linux", "kf5", "\\E[[E"},
    {"linux", "khome", "\\E[1~"},
    {"linux", "kspd", "^Z"},
    {"rxvt-unicode", "kDC", "\\E[3$"},
    {"rxvt-unicode", "kEND", "\\E[8$"},
    {"rxvt-unicode", "kFND", "\\E[1$"},
    {"rxvt-unicode", "kHOM", "\\E[7$"},
    {"rxvt-unicode", "kIC", "\\E[2$"},
    {"rxvt-unicode", "kLFT", "\\E[d"},
    {"rxvt-unicode", "kNXT", "\\E[6$"},
    {"rxvt-unicode", "kPRV", "\\E[5$"},
    {"rxvt-unicode", "kRIT", "\\E[c"},
    {"rxvt-unicode", "kel", "\\E[8\\^"},
    {"rxvt-unicode", "kend", "\\E[8~"},
    {"rxvt-unicode", "kf1", "\\E[11~"},
    {"rxvt-unicode", "kf2", "\\E[12~"},
    {"rxvt-unicode", "kf3", "\\E[13~"},
    {"rxvt-unicode", "kf4", "\\E[14~"},
    {"rxvt-unicode", "khome", "\\E[7~"},
    {"rxvt-unicode", "kDC5", "\\E[3\\^"},
    {"rxvt-unicode", "kDC6", "\\E[3@"},
    {"rxvt-unicode", "kDN", "\\E[b"},
    {"rxvt-unicode", "kDN5", "\\EOb"},
    {"rxvt-unicode", "kEND6", "\\E[8@"},
    {"rxvt-unicode", "kFND5", "\\E[1\\^"},
    {"rxvt-unicode", "kFND6", "\\E[1@"},
    {"rxvt-unicode", "kHOM5", "\\E[7\\^"},
    {"rxvt-unicode", "kHOM6", "\\E[7@"},
    {"rxvt-unicode", "kIC5", "\\E[2\\^"},
    {"rxvt-unicode", "kIC6", "\\E[2@"},
    {"rxvt-unicode", "kLFT5", "\\EOd"},
    {"rxvt-unicode", "kNXT5", "\\E[6\\^"},
    {"rxvt-unicode", "kNXT6", "\\E[6@"},
    {"rxvt-unicode", "kPRV5", "\\E[5\\^"},
    {"rxvt-unicode", "kPRV6", "\\E[5@"},
    {"rxvt-unicode", "kRIT5", "\\EOc"},
    {"rxvt-unicode", "kUP", "\\E[a"},
    {"rxvt-unicode", "kUP5", "\\EOa"},
    {"vt220", "kbs", "^H"},
    {"rxvt", "kf21", "\\E[23$"},
    {"rxvt", "kf22", "\\E[24$"},
    {"rxvt", "kf23", "\\E[11\\^"},
    {"rxvt", "kf24", "\\E[12\\^"},
    {"rxvt", "kf25", "\\E[13\\^"},
    {"rxvt", "kf26", "\\E[14\\^"},
    {"rxvt", "kf27", "\\E[15\\^"},
    {"rxvt", "kf28", "\\E[17\\^"},
    {"rxvt", "kf29", "\\E[18\\^"},
    {"rxvt", "kf30", "\\E[19\\^"},
    {"rxvt", "kf31", "\\E[20\\^"},
    {"rxvt", "kf32", "\\E[21\\^"},
    {"rxvt", "kf33", "\\E[23\\^"},
    {"rxvt", "kf34", "\\E[24\\^"},
    {"rxvt", "kf35", "\\E[25\\^"},
    {"rxvt", "kf36", "\\E[26\\^"},
    {"rxvt", "kf37", "\\E[28\\^"},
    {"rxvt", "kf38", "\\E[29\\^"},
    {"rxvt", "kf39", "\\E[31\\^"},
    {"rxvt", "kf40", "\\E[32\\^"},
    {"rxvt", "kf41", "\\E[33\\^"},
    {"rxvt", "kf42", "\\E[34\\^"},
    {"rxvt", "kf43", "\\E[23@"},
    {"rxvt", "kf44", "\\E[24@"},
    {"konsole", "kf13", "\\EO2P"},
    {"konsole", "kf14", "\\EO2Q"},
    {"konsole", "kf15", "\\EO2R"},
    {"konsole", "kf16", "\\EO2S"},
    {"konsole", "kf25", "\\EO5P"},
    {"konsole", "kf26", "\\EO5Q"},
    {"konsole", "kf27", "\\EO5R"},
    {"konsole", "kf28", "\\EO5S"},
    {"konsole", "kf37", "\\EO6P"},
    {"konsole", "kf38", "\\EO6Q"},
    {"konsole", "kf39", "\\EO6R"},
    {"konsole", "kf40", "\\EO6S"},
    {"konsole", "kf49", "\\EO3P"},
    {"konsole", "kf50", "\\EO3Q"},
    {"konsole", "kf51", "\\EO3R"},
    {"konsole", "kf52", "\\EO3S"},
    {"konsole", "kf61", "\\EO4P"},
    {"konsole", "kf62", "\\EO4Q"},
    {"konsole", "kf63", "\\EO4R"},
    {"gnome", "kb2", "\\E[E"},
    {"gnome", "kf13", "\\EO1;2P"},
    {"gnome", "kf14", "\\EO1;2Q"},
    {"gnome", "kf15", "\\EO1;2R"},
    {"gnome", "kf16", "\\EO1;2S"},
    {"gnome", "kf25", "\\EO1;5P"},
    {"gnome", "kf26", "\\EO1;5Q"},
    {"gnome", "kf27", "\\EO1;5R"},
    {"gnome", "kf28", "\\EO1;5S"},
    {"gnome", "kf37", "\\EO1;6P"},
    {"gnome", "kf38", "\\EO1;6Q"},
    {"gnome", "kf39", "\\EO1;6R"},
    {"gnome", "kf40", "\\EO1;6S"},
    {"gnome", "kf49", "\\EO1;3P"},
    {"gnome", "kf50", "\\EO1;3Q"},
    {"gnome", "kf51", "\\EO1;3R"},
    {"gnome", "kf52", "\\EO1;3S"},
    {"gnome", "kf61", "\\EO1;4P"},
    {"gnome", "kf62", "\\EO1;4Q"},
    {"gnome", "kf63", "\\EO1;4R"},
    {"kitty", "kBEG", "\\E[1;2E"},
    {"ansi", "khome", "\\E[H"},
    {"ansi", "kich1", "\\E[L"},
    {"iTerm2.app", "kDN3", "\\E\\E[B"},
    {"iTerm2.app", "kDN4", "\\E[1;10B"},
    {"iTerm2.app", "kEND3", "\\E[1;9F"},
    {"iTerm2.app", "kEND4", "\\E[1;10F"},
    {"iTerm2.app", "kEND7", "\\E[1;13F"},
    {"iTerm2.app", "kEND8", "\\E[1;14F"},
    {"iTerm2.app", "kHOM3", "\\E[1;9H"},
    {"iTerm2.app", "kHOM4", "\\E[1;10H"},
    {"iTerm2.app", "kHOM7", "\\E[1;13H"},
    {"iTerm2.app", "kHOM8", "\\E[1;14H"},
    {"iTerm2.app", "kLFT3", "\\E\\E[D"},
    {"iTerm2.app", "kLFT4", "\\E[1;10D"},
    {"iTerm2.app", "kNXT3", "\\E\\E[6~"},
    {"iTerm2.app", "kPRV3", "\\E\\E[5~"},
    {"iTerm2.app", "kRIT3", "\\E\\E[C"},
    {"iTerm2.app", "kRIT4", "\\E[1;10C"},
    {"iTerm2.app", "kUP3", "\\E\\E[A"},
    {"iTerm2.app", "kUP4", "\\E[1;10A"},
};

// For failure messages, so that a key's control bytes can be read and do not act on the terminal
// that shows the report: ESC [ A becomes "\x1B[A". A space is written as \x20, so that one at
// either end is not missed.
std::string Printable(const std::string& bytes) {
  std::string out;
  // Unsigned, because where char is signed a byte such as 0x80 would turn negative and print as
  // FFFFFF80.
  for (unsigned char c : bytes) {
    // The longest result is four characters, as in \xFF, and the ending NUL.
    char hex[8];
    snprintf(hex, sizeof hex, c >= 0x21 && c < 0x7f ? "%c" : "\\x%02X", c);
    out += hex;
  }
  return out;
}

// Needs no state of its own: each row is one test with its own infocmp call and its own launch.
class TerminfoKeys : public ::testing::TestWithParam<KeyCase> {};

// The terminal still sends the key (its entry, read now, has it), and the
// key typed at the pause with "M" right behind it ends the pause whole:
// "M" is what the next program reads.
TEST_P(TerminfoKeys, EndsThePauseWholeAndTheNextKeyStays) {
  // Comes first, so that a run under Wine needs neither infocmp nor the terminfo entries.
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "a Windows console delivers characters, not sequences");
  }
  const KeyCase& c = GetParam();
  std::map<std::string, std::string> keys = KeysOf(c.terminal);
  // Missing entries fail the test, they do not skip it: otherwise a machine without the ncurses
  // packages would pass with no key checked.
  ASSERT_FALSE(keys.empty()) << "no terminfo entry for " << c.terminal
                             << " (infocmp from ncurses-bin, entries from "
                                "ncurses-base and ncurses-term)";
  // A capability the entry lacks comes back from the map as an empty string, which no row has, so
  // it fails here as well. The test still goes on: whether the launcher takes the sequence is a
  // separate question from whether the terminal still sends it.
  EXPECT_EQ(keys[c.capability], c.written)
      << c.terminal << " no longer sends this as " << c.capability;
  // Typed from the table, not from the entry just read, so the launcher gets the same bytes
  // whatever entries are installed.
  std::string key = Decode(c.written);
  // With an empty key only "M" would be typed, and it would be the key that ends the pause.
  ASSERT_FALSE(key.empty());
  Launch launch;
  launch.args = {"[true]"};
  // "M" is a hard neighbour, since it can itself end a sequence: ESC O M is xterm's kent. After
  // rxvt-unicode's ESC [ 3 $ it is harder still, as $ does not end a sequence by the ECMA-48
  // grammar, and a reader that kept to it would take the "M" along.
  launch.typedAtPause = key + "M";
  Outcome o = tarry::Run(launch);
  // Fatal, so that a run that hung is reported once and its status and leftovers are not compared
  // as well.
  ASSERT_FALSE(o.timedOut) << Printable(key);
  EXPECT_EQ(o.exitStatus, 0) << Printable(key);
  // Wrong in either direction shows here: nothing left means the launcher took "M" as part of the
  // key, and more than "M" means it stopped early. A pause ended by the ESC of ESC [ A alone would
  // leave "[AM".
  EXPECT_EQ(o.terminalLeft, "M") << c.terminal << " key " << Printable(key)
                                 << " left " << Printable(o.terminalLeft);
}

// Each key sequence once: no two rows type the same bytes.
TEST(TerminfoKeyTable, EachKeyOnce) {
  // Holds decoded bytes, as one key can be written in two ways: "^H" and "\b" are both 0x08, and
  // comparing the text would miss that. The launcher plays no part here, so this test runs on
  // every target.
  std::set<std::string> seen;
  for (const KeyCase& c : kKeys) {
    // insert reports false when the bytes are already there. The row named is the later of the
    // two, and the loop goes on, so one run lists all the repeats.
    EXPECT_TRUE(seen.insert(Decode(c.written)).second)
        << c.terminal << " " << c.capability << " is typed by another row";
  }
}

// The names must be unique within the suite, or GoogleTest stops the whole program as it registers
// the tests; a repeated pair of terminal and capability would do that.
INSTANTIATE_TEST_SUITE_P(Keys, TerminfoKeys, ::testing::ValuesIn(kKeys),
                         [](const auto& info) {
                           std::string name = std::string(info.param.terminal) +
                                              "_" + info.param.capability;
                           // GoogleTest takes only letters, digits and underscores in a name, so
                           // "iTerm2.app" with kDN3 becomes "iTerm2_app_kDN3" and "rxvt-unicode"
                           // with kDC becomes "rxvt_unicode_kDC".
                           for (char& ch : name) {
                             // The cast is needed because isalnum is undefined for a negative
                             // value other than EOF, which a signed char can be.
                             ch = isalnum((unsigned char)ch) ? ch : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tarry
