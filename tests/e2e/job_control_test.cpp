// The POSIX launcher under a shell with job control: stopped and continued
// during its pause, paused in the background, and after a child that took
// the terminal for itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pty_harness.h"

namespace tarry {
namespace {

const char kPrompt[] = "Press the any key...";

bool InPauseMode(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// The launcher started from the shell's command line.
std::string LauncherLine(const std::string& actions) {
  return "'" + TheTarget().launcher + "' '" + ChildBracket(actions) + "'";
}

class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << "job control and terminal groups are POSIX notions";
    }
    ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
    // dash leaves the terminal as it is: these are the settings the
    // launcher starts from and must hand back.
    shell_settings_ = shell_.Settings();
  }

  // The launcher has ended with this status and the terminal is the shell's.
  void ExpectEndedWith(int status) {
    shell_.Type("echo status:$?\n");
    EXPECT_TRUE(shell_.WaitFor("status:" + std::to_string(status) + "\r\n"))
        << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  }

  Session shell_{{"dash", "-i"}};
  struct termios shell_settings_ {};
};

TEST_F(JobControl, StopDuringThePauseHandsBackTheTerminalAndContinueResumes) {
  shell_.Type(LauncherLine("exit 3") + "\n");
  ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }));
  struct termios paused = shell_.Settings();
  pid_t job = shell_.ForegroundGroup();
  ASSERT_GT(job, 0);

  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped")) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "the stopped launcher must leave the shell its settings";

  shell_.Type("fg\n");
  ASSERT_TRUE(shell_.WaitUntil([&] {
    return shell_.ForegroundGroup() == job && InPauseMode(shell_.Settings());
  })) << "the pause's mode must come back on continuing";
  EXPECT_TRUE(SameSettings(shell_.Settings(), paused));

  shell_.Type("k");
  ExpectEndedWith(3);
}

TEST_F(JobControl, PauseInTheBackgroundWaitsStoppedUntilForeground) {
  shell_.Type(LauncherLine("exit 4") + " &\n");
  ASSERT_TRUE(shell_.WaitFor("$ "));
  // It reaches its pause and stops there, as a background reader does.
  ASSERT_TRUE(shell_.WaitUntil(
      [&] {
        shell_.Type("jobs\n");
        return shell_.WaitFor("Stopped", 300);
      },
      10000))
      << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "a background launcher must not change the terminal";

  shell_.Type("fg\n");
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }))
      << shell_.Screen();
  shell_.Type("k");
  ExpectEndedWith(4);
}

TEST_F(JobControl, TerminalTakenBackFromAChildThatTookIt) {
  shell_.Type(LauncherLine("foreground exit 5") + "\n");
  ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }))
      << "the launcher must pause in the foreground, not stop on its read";
  shell_.Type("k");
  ExpectEndedWith(5);
}

}  // namespace
}  // namespace tarry
