// The POSIX layer's Windows contracts that the end-to-end suite cannot
// reach directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform.h"

namespace {

// The helper child with these actions, as a command text.
std::string Child(const std::string& actions) {
  return std::string(TARRYRUN_CHILD) + " " + actions;
}

TEST(Wsprintf, StoresAtMost1024BytesAndReturnsTheCountStored) {
  std::string big(3000, 'x');
  char buffer[2048];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", big.c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#') << "nothing written past 1024 bytes";
  EXPECT_EQ(wsprintfA(buffer, "a%sc", "b"), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(wsprintfA(buffer, "%.2s|", "abcdef"), 3);
  EXPECT_STREQ(buffer, "ab|");
}

TEST(Lstrlen, CountsBytesAndTakesNull) {
  EXPECT_EQ(lstrlenA("Press the any key...\n"), 21);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

TEST(ProcessHandles, RejectWhatIsNoProcess) {
  DWORD status = 12345;
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_FALSE(GetExitCodeProcess(GetStdHandle(STD_INPUT_HANDLE), &status));
  EXPECT_EQ(status, 12345u);
  EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
}

TEST(Processes, StatusOfAChildAfterItsWait) {
  struct Case {
    std::string command;
    DWORD status;
  };
  for (const Case& c : {Case{Child("exit 0"), 0}, Case{Child("exit 7"), 7},
                        Case{Child("kill 15"), 128 + 15}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0,
                               nullptr, nullptr, &startup, &process));
    EXPECT_EQ(line, c.command) << "the command text is left as it was";
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD status = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(CloseHandle(process.hProcess));
  }
}

TEST(Processes, StillActiveUntilEnded) {
  std::string line = Child("sleep 200");
  STARTUPINFOA startup = {};
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0,
                             nullptr, nullptr, &startup, &process));
  DWORD status = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
  EXPECT_EQ(status, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), 0x102u) << "timeout";
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(CloseHandle(process.hProcess));
  EXPECT_FALSE(CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)))
      << "standard handles stay open";
}

TEST(Processes, FailuresAreKnownBeforeTheCallReturns) {
  for (const char* command : {"", "  ", "/no/such/program", "/", "'open"}) {
    SCOPED_TRACE(command);
    std::string line = command;
    STARTUPINFOA startup = {};
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0,
                                nullptr, nullptr, &startup, &process));
  }
}

TEST(Console, ModeCallsFailOnANonTerminalAndChangeNothing) {
  // Standard input made a non-terminal for the test, whatever the runner's
  // is, and put back afterwards.
  int original = dup(0);
  ASSERT_GE(original, 0);
  int devNull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  ASSERT_EQ(dup2(devNull, 0), 0);
  close(devNull);
  DWORD mode = 0xABCD;
  EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
  EXPECT_EQ(mode, 0xABCDu);
  EXPECT_FALSE(SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 0));
  dup2(original, 0);
  close(original);
}

}  // namespace
