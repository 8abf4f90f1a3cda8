/*
 * Checks TarrySplitWords against a table of command lines, each with the words it must give or the
 * failure it must report. Split() sizes the buffers with the library's own two size functions,
 * runs the split and copies the words out, and the parameterized test compares that copy and the
 * count with the table row. One separate test passes its own word limit, to pin down what happens
 * when the list is too small.
 */
#include "words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
  const char* name;
  // Reaches the split through c_str() with no length, so a row cannot test bytes after an embedded
  // null.
  std::string text;
  std::vector<std::string> words;  // empty with ok=false: a failure
  bool ok;
};

// Returns copies of the words, since the pointers lead into storage that dies with this call. A
// failure shows only in count: it is -1 and the returned vector is empty.
std::vector<std::string> Split(const std::string& text, int* count) {
  // The nonzero fill keeps a word without its terminator from passing by luck, as it could in
  // zeroed storage.
  std::vector<char> storage(TarryWordStorageSize(text.size()), '\x7e');
  size_t maxWords = TarryMaxWords(text.size());
  // Slots that are not null to start with, so that the null at the end is
  // the split's own.
  static char unset;
  // One slot beyond maxWords, so the closing null fits even when every word slot is used.
  std::vector<char*> words(maxWords + 1, &unset);
  *count =
      TarrySplitWords(text.c_str(), storage.data(), words.data(), maxWords);
  std::vector<std::string> out;
  for (int i = 0; i < *count; ++i) {
    out.emplace_back(words[(size_t)i]);
  }
  // On failure count is -1, which as a size_t would index far outside the list.
  if (*count >= 0) {
    EXPECT_EQ(words[(size_t)*count], nullptr) << "word list must end in null";
  }
  return out;
}

// Room for fewer words than the text holds is a failure, not a shorter
// list; room for exactly as many is enough.
TEST(SplitWords, MoreWordsThanRoomFails) {
  const std::string text = "a b c";
  std::vector<char> storage(TarryWordStorageSize(text.size()));
  // Three words and the closing null.
  std::vector<char*> words(4, nullptr);
  EXPECT_EQ(TarrySplitWords(text.c_str(), storage.data(), words.data(), 2), -1);
  EXPECT_EQ(TarrySplitWords(text.c_str(), storage.data(), words.data(), 3), 3);
}

class SplitWordsTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitWordsTest, FollowsShellQuoting) {
  const SplitCase& c = GetParam();
  int count = 0;
  std::vector<std::string> words = Split(c.text, &count);
  // A failed split is judged by its count alone.
  if (!c.ok) {
    EXPECT_EQ(count, -1);
    return;
  }
  // Tells a failure from an empty result: for blank text both give an empty vector, but the count
  // is -1 for one and 0 for the other.
  EXPECT_EQ(count, (int)c.words.size());
  EXPECT_EQ(words, c.words);
}

using W = std::vector<std::string>;

// The texts carry C++ escaping on top of the shell's: "a\\\nb" is a, one backslash, a newline and
// b, which must join to "ab". The row names become test names, so they must be unique and free of
// blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitWordsTest,
    ::testing::Values(
        SplitCase{"Empty", "", W{}, true},
        SplitCase{"OnlyBlanks", " \t\n ", W{}, true},
        SplitCase{"Simple", "ls -l /tmp", W{"ls", "-l", "/tmp"}, true},
        SplitCase{"BlanksCollapse", "  a \t b\n c  ", W{"a", "b", "c"}, true},
        SplitCase{"SingleQuotesLiteral", "echo 'a  b\\n$x\"'",
                  W{"echo", "a  b\\n$x\""}, true},
        SplitCase{"DoubleQuotesKeepBlanks", "grep \"two words\" f",
                  W{"grep", "two words", "f"}, true},
        SplitCase{"DoubleQuoteEscapes", "x \"\\$ \\` \\\" \\\\ \\a\"",
                  W{"x", "$ ` \" \\ \\a"}, true},
        SplitCase{"DoubleQuoteContinuation", "x \"a\\\nb\"", W{"x", "ab"},
                  true},
        SplitCase{"BackslashEscapesNextByte", "a\\ b \\'c \\\\",
                  W{"a b", "'c", "\\"}, true},
        SplitCase{"LineContinuation", "a\\\nb \\\n c", W{"ab", "c"}, true},
        SplitCase{"TrailingBackslashLiteral", "a\\", W{"a\\"}, true},
        SplitCase{"AdjacentPartsJoin", "a'b c'\"d e\"f", W{"ab cd ef"}, true},
        SplitCase{"EmptyQuotesMakeWords", "x '' \"\"", W{"x", "", ""}, true},
        SplitCase{"NoExpansionOrOperators", "echo $HOME *.c a|b >f ~ ;",
                  W{"echo", "$HOME", "*.c", "a|b", ">f", "~", ";"}, true},
        SplitCase{"HighBytes", "\x80\xff '\xc3\xa9'", W{"\x80\xff", "\xc3\xa9"},
                  true},
        SplitCase{"UnterminatedSingle", "echo 'abc", W{}, false},
        SplitCase{"UnterminatedDouble", "echo \"abc", W{}, false},
        SplitCase{"QuoteEscapedCloseStillOpen", "\"a\\\"", W{}, false},
        // Inside double quotes a backslash escapes only $ ` " \ and a
        // newline; before anything else it stays, high bytes included.
        SplitCase{"DoubleQuoteBackslashStays", "\"\\A \\1 \\( \\\xc3\xa9\"",
                  W{"\\A \\1 \\( \\\xc3\xa9"}, true},
        SplitCase{"UnterminatedDoubleAfterBackslash", "\"a\\", W{}, false},
        SplitCase{"HighBytesInDoubleQuotes", "\"\x80 \xff\"", W{"\x80 \xff"},
                  true},
        SplitCase{"BackslashBeforeHighByte", "\\\xff\\\x80", W{"\xff\x80"},
                  true},
        SplitCase{"NewlineBetweenWords", "a\nb", W{"a", "b"}, true},
        // Letters below the backslash too, with digits: "A" and "1" sort
        // below "\\", "a" above it.
        SplitCase{"NewlinesBetweenCapitalsAndDigits", "A\nB 1\n2",
                  W{"A", "B", "1", "2"}, true},
        SplitCase{"ContinuationInsideWord", "ab\\\ncd", W{"abcd"}, true},
        SplitCase{"ContinuationThenAWord", "a \\\nb", W{"a", "b"}, true},
        SplitCase{"DensestWords", "a b c d e f",
                  W{"a", "b", "c", "d", "e", "f"}, true},
        SplitCase{"DensestEmptyWords", "'' '' ''", W{"", "", ""}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
