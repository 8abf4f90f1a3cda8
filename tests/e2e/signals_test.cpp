// The POSIX launcher and signals: the child gets what the caller ignored,
// the launcher never catches what was ignored on entry, and every signal
// that ends it during the pause first hands the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
      GTEST_SKIP() << OnlyPosix("signals are a POSIX notion");
    }
  }
};

// QEMU's user-mode emulator catches the signals that dump core itself,
// even those the caller ignored (the program it runs sees them ignored), so
// the exec that starts the command resets them to their default.
const char kEmulatorCatchesCoreSignals[] =
    "QEMU's user-mode emulator catches SIGQUIT itself, so an ignored "
    "SIGQUIT reaches the command at its default (the native and static "
    "builds run this case)";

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
  if (c.emulatorDiffers != nullptr && TheTarget().emulated) {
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
// nor the launcher, which then takes its key as usual (typed once the
// launcher sleeps in its wait for a key again with nothing on its way to
// it).
TEST_P(IgnoredOnEntry, DoesNotEndThePause) {
  Launch launch;
  launch.args = {ChildBracket("exit 3")};
  launch.ignoredByCaller = {GetParam()};
  launch.signalAtPause = GetParam();
  launch.typedLater = "k";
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

// What a signal does to a program that left it at its default, asked of a
// child of this suite, not taken from the launcher's own lists: the child
// puts every disposition at its default and holds every signal blocked (by
// the system call itself, so that the C library's own are held too) while
// the signal is sent, then lets it through.
enum class Default { kEnds, kStops, kNothing };

Default DefaultAction(int signal) {
  int ready[2];
  int go[2];
  if (pipe(ready) != 0 || pipe(go) != 0) {
    abort();
  }
  pid_t pid = fork();
  if (pid == 0) {
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    for (int each = 1; each < NSIG; ++each) {
      sigaction(each, &fallback, nullptr);
    }
    unsigned long long all = ~0ULL;
    unsigned long long none = 0;
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, nullptr, sizeof all);
    char byte = 'r';
    if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) {
      _exit(2);
    }
    syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    _exit(0);
  }
  char byte = 0;
  if (read(ready[0], &byte, 1) != 1) {
    abort();
  }
  kill(pid, signal);
  if (write(go[1], "g", 1) != 1) {
    abort();
  }
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) {
    close(fd);
  }
  if (WIFSTOPPED(status)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return Default::kStops;
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == signal ? Default::kEnds
                                                           : Default::kNothing;
}

// Why QEMU's user-mode emulator does not hand a host signal sent from
// outside to the launcher as that signal, or null. It keeps host SIGABRT
// and the first real-time signals for itself: 34 and 36 for its own use,
// 35 as the launcher's SIGABRT (which it turns back into host SIGABRT as
// the launcher ends); from 37 on it hands them over three lower, so host
// 37 arrives as 34, which the launcher's C library keeps.
const char* TakenByTheEmulator(int signal) {
  if (!TheTarget().emulated) {
    return nullptr;
  }
  switch (signal) {
    case SIGABRT:
    case 36:
      return "QEMU's user-mode emulator keeps it for itself: sent from "
             "outside it ends the emulator before the launcher's handler "
             "runs";
    case 35:
      return "QEMU's user-mode emulator hands it over as the launcher's "
             "SIGABRT, and ends as host SIGABRT";
    case 37:
      return "QEMU's user-mode emulator hands it over as signal 34, which "
             "the launcher's C library keeps";
    default:
      return nullptr;
  }
}

class EverySignal : public Signals,
                    public ::testing::WithParamInterface<int> {};

// Every signal at the pause does what its default does to a program, and
// first hands the terminal back: one whose default ends a program ends the
// launcher by that same signal; a stop hands the terminal back for a
// moment, and as the launcher leads a session of its own here, an orphaned
// group, the kernel does not stop it: the pause takes its settings again;
// one whose default does nothing changes nothing, and so does SIGPIPE,
// which the launcher ignores. In the last two cases
// the key, typed once the launcher waits for one again with nothing on its
// way to it, ends the pause as usual.
TEST_P(EverySignal, DoesWhatItsDefaultDoesWithTheTerminalHandedBack) {
  int signal = GetParam();
  if (signal == SIGKILL || signal == SIGSTOP) {
    GTEST_SKIP() << "no program can catch " << strsignal(signal)
                 << ", so none can hand the terminal back first";
  }
  if (signal >= 32 && signal < 35) {
    GTEST_SKIP() << "C libraries keep signal " << signal
                 << " for themselves (glibc 32 and 33, musl 32 to 34): a "
                    "program can neither catch it nor have it sent";
  }
  if (const char* why = TakenByTheEmulator(signal)) {
    GTEST_SKIP() << "host signal " << signal << ": " << why
                 << " (the native and static builds run this case)";
  }
  Default action = DefaultAction(signal);
  // The one the launcher changes for itself: it ignores SIGPIPE, so that an
  // output closed under it does not end it before the status goes back.
  if (signal == SIGPIPE) {
    ASSERT_EQ(action, Default::kEnds);
    action = Default::kNothing;
  }
  Launch launch;
  launch.args = {ChildBracket("exit 3")};
  launch.signalAtPause = signal;
  if (action != Default::kEnds) {
    launch.typedLater = "k";
  }
  launch.timeoutMs = 5000;
  Outcome o = tarry::Run(launch);
  EXPECT_FALSE(o.timedOut) << "the launcher must end";
  EXPECT_TRUE(o.pauseSeen);
  if (action == Default::kEnds) {
    EXPECT_EQ(o.termSignal, signal) << "its default ends a program";
  } else {
    EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
    EXPECT_EQ(o.exitStatus, 3);
    EXPECT_EQ(o.terminalLeft, "") << "the key must end the pause";
  }
  EXPECT_TRUE(SameSettings(o.before, o.after))
      << "the terminal must not be left raw";
}

INSTANTIATE_TEST_SUITE_P(Pause, EverySignal, ::testing::Range(1, NSIG),
                         [](const auto& info) {
                           return "Signal" + std::to_string(info.param);
                         });

// As the first process of a PID namespace (a container's, which docker stop
// asks to end with TERM), the launcher is one that the kernel does not end
// by a signal it raises at its default: a signal it passed on to its
// command ends it with 128 + that signal, the status a shell gives for a
// command that signal ended.
TEST_F(Signals, FirstInItsPidNamespaceAPassedOnSignalEndsItWithItsStatus) {
  if (TheTarget().emulated) {
    GTEST_SKIP() << "QEMU's user-mode emulator acts out a default itself, "
                    "by raising the signal on itself, which the kernel does "
                    "not deliver to a namespace's first process (the native "
                    "and static builds run this case)";
  }
  if (system("unshare --user --map-root-user --pid --fork true "
             ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no user and PID namespace to run the launcher first in "
                    "(a machine that lets users make them, as CI's does, "
                    "runs this case)";
  }
  std::string tag = "first-" + std::to_string(getpid());
  Gate gate;
  Session session({"unshare", "--user", "--map-root-user", "--pid", "--fork",
                   TheTarget().launcher,
                   ChildBracket("tag " + tag + " write \"\\x72eady\" await " +
                                gate.Path() + " exit 2")});
  ASSERT_TRUE(session.WaitFor("ready")) << session.Screen();
  pid_t launcher = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    launcher = ProcessParent(pid) == session.Pid() ? pid : launcher;
  }
  ASSERT_GT(launcher, 0);
  kill(launcher, SIGTERM);
  // unshare ends as the launcher did.
  EXPECT_EQ(session.ExitStatus(), 128 + SIGTERM) << session.Screen();
  EXPECT_EQ(session.Screen().find("Press"), std::string::npos)
      << "no pause: " << session.Screen();
}

}  // namespace
}  // namespace tarry
