/*
 * Runs two tables of cases over the bracket parsing: finding one character in a NUL-terminated
 * text, and cutting a command out of a raw line. Each case is handed to the function in a writable
 * copy, so the result and the bytes left in the buffer are both checked against the untouched
 * original.
 */
#include "bracket.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct FindCase {
  const char* name;
  // A std::string, so that a case can hold bytes after an embedded NUL, as StopsAtNul does.
  std::string text;
  char ch;
  long expected;  // offset of the hit, -1 for none
};

class FindCharTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindCharTest, FindsTheFirstMatchOrNone) {
  const FindCase& c = GetParam();
  std::string buffer = c.text;
  LPSTR hit = FindChar(c.ch, &buffer[0]);
  // A pointer means nothing in a table, so the hit becomes an offset: in "a[b[c" the first "["
  // gives 1.
  long offset = hit == nullptr ? -1 : (long)(hit - &buffer[0]);
  EXPECT_EQ(offset, c.expected);
  EXPECT_EQ(buffer, c.text) << "FindChar must only read";
}

// The names become part of the test names, so they must be unique and alphanumeric. 0xdb and 0xdd
// are "[" and "]" with the top bit set.
INSTANTIATE_TEST_SUITE_P(
    Table, FindCharTest,
    ::testing::Values(FindCase{"Empty", "", '[', -1},
                      FindCase{"Absent", "abc", '[', -1},
                      FindCase{"First", "[", '[', 0},
                      FindCase{"FirstOfSeveral", "a[b[c", '[', 1},
                      FindCase{"Last", "abc]", ']', 3},
                      FindCase{"NulIsNeverFound", "abc", '\0', -1},
                      FindCase{"StopsAtNul", std::string("ab\0[", 4), '[', -1},
                      FindCase{"HighByte", "a\x80\xff", '\xff', 2},
                      FindCase{"HighByteNotConfusedWithAscii", "\xdb\xdd", '[',
                               -1}),
    [](const auto& info) { return std::string(info.param.name); });

struct ExtractCase {
  const char* name;
  std::string raw;
  bool found;
  std::string command;  // the command text when found
  // Counted from the start of raw, and read only when found is true. It can lie before the
  // command: "t ] [cmd arg" has its NUL at 2, and the command runs to the end of the line.
  long nulAt;           // where the NUL lands in the raw line
};

class ExtractCommandTest : public ::testing::TestWithParam<ExtractCase> {};

TEST_P(ExtractCommandTest, CutsBetweenFirstOpenAndFirstClose) {
  const ExtractCase& c = GetParam();
  std::string buffer = c.raw;
  LPSTR command = ExtractCommand(&buffer[0]);
  // Stays equal to raw when nothing is found, so a lone "]" must survive.
  std::string expectedLine = c.raw;
  if (!c.found) {
    EXPECT_EQ(command, nullptr);
  } else {
    // Fatal, as the next line builds a string from the pointer.
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(std::string(command), c.command);
    expectedLine[(size_t)c.nulAt] = '\0';
  }
  // One NUL over the first "]" is the only change ever made.
  EXPECT_EQ(buffer, expectedLine);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExtractCommandTest,
    ::testing::Values(
        ExtractCase{"Plain", "tarryrun [ls -l]", true, "ls -l", 15},
        ExtractCase{"Neither", "tarryrun ls -l", false, "", 0},
        ExtractCase{"EmptyLine", "", false, "", 0},
        ExtractCase{"OnlyOpen", "tarryrun [ls -l", false, "", 0},
        ExtractCase{"OnlyClose", "tarryrun ls -l]", false, "", 0},
        ExtractCase{"EmptyBrackets", "tarryrun []", true, "", 10},
        ExtractCase{"SpacesKept", "tarryrun [  a  b  ] x", true, "  a  b  ",
                    18},
        ExtractCase{"QuotesKept", "t [grep \"a b\" 'c]d']", true,
                    "grep \"a b\" 'c", 16},
        ExtractCase{"CloseInsideCommandCuts", "t [a]b] tail", true, "a", 4},
        ExtractCase{"NestedOpenIsText", "t [[x]]", true, "[x", 5},
        ExtractCase{"BracketsInOwnPath", "C:\\a[1]\\tarryrun.exe [dir]", true,
                    "1", 6},
        ExtractCase{"CloseBeforeOpen", "t ] [cmd arg", true, "cmd arg", 2},
        ExtractCase{"CloseRightBeforeOpen", "t ][x", true, "x", 2},
        ExtractCase{"HighBytesKept", "t [\x80\xa0\xff\x7f]", true,
                    "\x80\xa0\xff\x7f", 7},
        ExtractCase{"TrailByteCountsAsBracket", "t [\x81]\x81]", true, "\x81",
                    4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
