// The POSIX launcher and signals: the child gets what the caller ignored,
// the launcher never catches what was ignored on entry, and every signal
// that ends it during the pause first hands the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <string>
#include <vector>

#include "pty_harness.h"

namespace tarry {
namespace {

const std::string kPrompt = "Press the any key...\n";

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << "signals are a POSIX notion";
    }
  }
};

// QEMU's user-mode emulator catches the signals that dump core itself,
// even those the caller ignored (the program it runs sees them ignored), so
// the exec that starts the command resets them to their default.
const char kEmulatorCatchesCoreSignals[] =
    "QEMU's user-mode emulator catches SIGQUIT itself, so an ignored "
    "SIGQUIT reaches the command at its default";

struct IgnoredCase {
  const char* name;
  std::vector<int> ignored;
  std::string reported;
  const char* emulatorDiffers;  // why the case cannot run emulated, or null
};

class CallerIgnored : public Signals,
                      public ::testing::WithParamInterface<IgnoredCase> {};

// As exec passes them: what the caller ignored stays ignored in the child
// (nohup's SIGHUP), including the two signals the launcher changes for
// itself; everything else is at its default.
TEST_P(CallerIgnored, ChildGetsTheCallersDispositions) {
  const IgnoredCase& c = GetParam();
  if (c.emulatorDiffers != nullptr && TheTarget().LauncherIsEmulated()) {
    GTEST_SKIP() << c.emulatorDiffers;
  }
  Launch launch;
  launch.args = {ChildBracket("ignored")};
  launch.ignoredByCaller = c.ignored;
  launch.typedAtPause = "k";
  Outcome o = tarry::Run(launch);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.screen, OnTerminal("ignored:" + c.reported + "\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Launch, CallerIgnored,
    ::testing::Values(
        IgnoredCase{"Nothing", {}, "none", nullptr},
        IgnoredCase{"Nohup", {SIGHUP}, "1", nullptr},
        IgnoredCase{"BackgroundOfAPlainShell",
                    {SIGINT, SIGQUIT},
                    "2,3",
                    kEmulatorCatchesCoreSignals},
        IgnoredCase{"TheLaunchersOwnTwo", {SIGPIPE, SIGCHLD}, "13,17", nullptr},
        IgnoredCase{"Several",
                    {SIGHUP, SIGUSR1, SIGTERM, SIGTSTP},
                    "1,10,15,20",
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

class IgnoredOnEntry : public Signals,
                       public ::testing::WithParamInterface<int> {};

// A signal the caller ignored is never caught: it neither ends the pause
// nor the launcher, which then takes its key as usual.
TEST_P(IgnoredOnEntry, DoesNotEndThePause) {
  Launch launch;
  launch.args = {ChildBracket("exit 3")};
  launch.ignoredByCaller = {GetParam()};
  launch.signalAtPause = GetParam();
  launch.typedLater = "k";
  launch.typedLaterDelayMs = 300;
  Outcome o = tarry::Run(launch);
  EXPECT_FALSE(o.timedOut);
  EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_TRUE(SameSettings(o.before, o.after));
}

INSTANTIATE_TEST_SUITE_P(Pause, IgnoredOnEntry,
                         ::testing::Values(SIGHUP, SIGINT, SIGTERM, SIGUSR1),
                         [](const auto& info) {
                           return "Signal" + std::to_string(info.param);
                         });

class DiscardedStop : public Signals,
                      public ::testing::WithParamInterface<int> {};

// The launcher leads a session of its own here, an orphaned group, which the
// kernel does not stop for these signals. Each still hands the terminal
// back for a moment; then the pause takes its settings again and ends on
// the key as usual.
TEST_P(DiscardedStop, ThePauseGoesOn) {
  Launch launch;
  launch.args = {ChildBracket("exit 3")};
  launch.signalAtPause = GetParam();
  launch.typedLater = "k";
  launch.typedLaterDelayMs = 300;
  launch.timeoutMs = 5000;
  Outcome o = tarry::Run(launch);
  EXPECT_FALSE(o.timedOut) << "the key must still end the pause";
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_TRUE(SameSettings(o.before, o.after));
}

INSTANTIATE_TEST_SUITE_P(Pause, DiscardedStop,
                         ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const auto& info) {
                           return "Signal" + std::to_string(info.param);
                         });

class EndingSignal : public Signals,
                     public ::testing::WithParamInterface<int> {};

// Every catchable signal whose default ends a program: the terminal first
// gets its settings back, then the launcher ends by that same signal.
// QEMU's user-mode emulator keeps these host signals for itself and gives
// the program it runs others in their place: sent from outside, they end
// the emulator at once, before the launcher's handler can run.
bool TakenByTheEmulator(int signal) {
  return TheTarget().LauncherIsEmulated() &&
         (signal == SIGABRT || signal == 36);
}

TEST_P(EndingSignal, HandsTheTerminalBackThenEndsTheSameWay) {
  if (TakenByTheEmulator(GetParam())) {
    GTEST_SKIP() << "QEMU's user-mode emulator keeps host signal " << GetParam()
                 << " for itself: sent from outside it ends the emulator "
                    "before the launcher's handler runs";
  }
  Launch launch;
  launch.args = {ChildBracket("exit 3")};
  launch.signalAtPause = GetParam();
  Outcome o = tarry::Run(launch);
  EXPECT_FALSE(o.timedOut);
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.termSignal, GetParam());
  EXPECT_TRUE(SameSettings(o.before, o.after))
      << "the terminal must not be left raw";
}

// Real-time signals past the first few: C libraries keep some of those for
// themselves, and not the same ones (musl more than glibc).
INSTANTIATE_TEST_SUITE_P(
    Pause, EndingSignal,
    ::testing::Values(SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS,
                      SIGFPE, SIGUSR1, SIGSEGV, SIGUSR2, SIGALRM, SIGTERM,
                      SIGSTKFLT, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
                      SIGPWR, SIGSYS, 36, 50, 64),
    [](const auto& info) { return "Signal" + std::to_string(info.param); });

}  // namespace
}  // namespace tarry
