// Every key that common terminals send ends the pause whole, and the key
// typed right behind it is exactly what the next program reads. The keys
// come from the terminals' own terminfo entries (infocmp), read at test
// time; the launcher itself never looks at TERM.
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace tarry {
namespace {

// Decodes a terminfo string value (\E, ^X, \NNN and the rest).
std::string Decode(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '^' && i + 1 < value.size()) {
      char next = value[++i];
      out += next == '?' ? '\x7f' : (char)(next & 0x1f);
    } else if (c == '\\' && i + 1 < value.size()) {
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
          if (next >= '0' && next <= '7') {
            int code = 0;
            size_t digits = 0;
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
      out += c;
    }
  }
  return out;
}

// The key capabilities of a terminal (extended names included), decoded;
// empty when the entry is not installed.
std::set<std::string> KeysOf(const std::string& terminal) {
  std::set<std::string> keys;
  std::string command = "infocmp -1 -x '" + terminal + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    return keys;
  }
  char line[4096];
  while (fgets(line, sizeof line, pipe) != nullptr) {
    std::string text = line;
    size_t start = text.find_first_not_of(" \t");
    size_t equals = text.find('=');
    size_t end = text.rfind(',');
    if (start == std::string::npos || text[start] != 'k' ||
        equals == std::string::npos || end == std::string::npos ||
        end < equals) {
      continue;
    }
    // A mouse report is no key: its own bytes follow it.
    if (text.compare(start, equals - start, "kmous") == 0) {
      continue;
    }
    keys.insert(Decode(text.substr(equals + 1, end - equals - 1)));
  }
  pclose(pipe);
  return keys;
}

struct TerminalCase {
  const char* name;
  bool required;  // shipped by ncurses-base or met everywhere
};

// In this order; each terminal's test covers the keys that no terminal
// before it sends, so every distinct key is typed once.
const TerminalCase kTerminals[] = {
    {"xterm", true},
    {"xterm-256color", true},
    {"linux", true},
    {"rxvt-unicode", true},
    {"screen", true},
    {"tmux", true},
    {"vt220", true},
    {"vt100", true},
    {"rxvt", false},
    {"rxvt-unicode-256color", false},
    {"screen-256color", false},
    {"tmux-256color", false},
    {"putty", false},
    {"konsole", false},
    {"gnome", false},
    {"vte-256color", false},
    {"st-256color", false},
    {"alacritty", false},
    {"kitty", false},
    {"mintty", false},
    {"Eterm", false},
    {"cygwin", false},
    {"ansi", false},
    {"iTerm2.app", false},
};

std::string Printable(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[8];
    snprintf(hex, sizeof hex, c >= 0x21 && c < 0x7f ? "%c" : "\\x%02X", c);
    out += hex;
  }
  return out;
}

class TerminfoKeys : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminfoKeys, EachKeyEndsThePauseWholeAndTheNextKeyStays) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << "a Windows console delivers characters, not sequences";
  }
  const TerminalCase& c = GetParam();
  std::set<std::string> keys = KeysOf(c.name);
  if (keys.empty()) {
    ASSERT_FALSE(c.required) << "no terminfo entry for " << c.name
                             << " (infocmp from ncurses-bin, entries from "
                                "ncurses-base and ncurses-term)";
    GTEST_SKIP() << "no terminfo entry for " << c.name;
  }
  for (const TerminalCase& earlier : kTerminals) {
    if (std::string(earlier.name) == c.name) {
      break;
    }
    for (const std::string& key : KeysOf(earlier.name)) {
      keys.erase(key);
    }
  }
  // Cannot be told from the start of a longer key, as documented: a lone
  // Escape followed at once by another key.
  keys.erase("\x1b");
  int typed = 0;
  for (const std::string& key : keys) {
    Launch launch;
    launch.args = {"[true]"};
    launch.typedAtPause = key + "M";
    Outcome o = tarry::Run(launch);
    ASSERT_FALSE(o.timedOut) << Printable(key);
    EXPECT_EQ(o.exitStatus, 0) << Printable(key);
    EXPECT_EQ(o.terminalLeft, "M") << c.name << " key " << Printable(key)
                                   << " left " << Printable(o.terminalLeft);
    ++typed;
  }
  RecordProperty("keys", typed);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminfoKeys, ::testing::ValuesIn(kTerminals),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             ch = isalnum((unsigned char)ch) ? ch : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace tarry
