// The launcher as a job of each interactive shell people use: bash, zsh,
// ksh93, mksh, fish and dash. Every scenario runs under every shell; a shell
// that cannot do what a scenario needs skips it, and the table says why.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pty_harness.h"

namespace tarry {
namespace {

const char kPrompt[] = "Press the any key...";

struct Shell {
  const char* name;
  // Interactive, with no start-up file of the user's; its prompt is "$ ".
  std::vector<std::string> argv;
  // Expands to the last command's status.
  const char* status;
  // Expands to the process id of the last job started with "&".
  const char* lastPid;
  // Ends job 1 as a user would.
  const char* killJob;
  // The shell's own suspend, or null (with the reason in noSuspend).
  const char* suspend;
  const char* noSuspend;
  // Why a status after fg says nothing, or null where fg returns the job's.
  const char* fgStatus;
  // Why what the launcher hands back does not show at the next prompt, or
  // null where the shell keeps the settings a job that ended by itself left.
  const char* ownSettings;
};

void PrintTo(const Shell& shell, std::ostream* out) { *out << shell.name; }

const char kFishPrompt[] = "function fish_prompt; echo -n '$ '; end";

const Shell kShells[] = {
    {"bash",
     {"bash", "--norc", "--noprofile", "-i"},
     "$?",
     "$!",
     "kill %1",
     "suspend",
     nullptr,
     nullptr,
     nullptr},
    {"zsh",
     {"zsh", "-f", "-i"},
     "$?",
     "$!",
     "kill %1",
     "suspend",
     nullptr,
     nullptr,
     nullptr},
    {"ksh93",
     {"ksh", "-i"},
     "$?",
     "$!",
     "kill %1",
     "suspend",
     nullptr,
     nullptr,
     nullptr},
    {"mksh",
     {"mksh", "-i"},
     "$?",
     "$!",
     "kill %1",
     "suspend",
     nullptr,
     nullptr,
     "mksh puts its own settings back after every job"},
    {"fish",
     {"fish", "--no-config", "--private", "-i", "-C", kFishPrompt},
     "$status",
     "$last_pid",
     "kill (jobs -p)",
     "suspend",
     nullptr,
     "fish's fg returns 0, not the job's status",
     nullptr},
    {"dash",
     {"dash", "-i"},
     "$?",
     "$!",
     "kill %1",
     nullptr,
     "dash has no suspend",
     nullptr,
     nullptr},
};

bool OnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    end = end == std::string::npos ? dirs.size() : end;
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// What every shell session gets: a home of its own beside the helper child
// (history and settings files stay out of the user's), a terminal type the
// shells know, and for mksh, which takes no prompt from the environment as
// root, a start-up file that sets it.
std::vector<std::string> ShellEnvironment() {
  static const std::string home = TheTarget().BesideChild("shell-home");
  static const std::string rc = home + "/prompt.rc";
  mkdir(home.c_str(), 0700);
  // Written whole under another name, then renamed: a shell of a test
  // running beside this one may be reading it.
  std::string mine = rc + "." + std::to_string(getpid());
  std::ofstream(mine) << "PS1='$ '\n";
  rename(mine.c_str(), rc.c_str());
  return {"HOME=" + home, "TERM=xterm", "ENV=" + rc,
          "HISTFILE=" + home + "/history"};
}

bool InPauseMode(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// The words of argv as one bracket expression for the launcher's own word
// splitting.
std::string BracketOf(const std::vector<std::string>& argv) {
  std::string bracket = "[";
  for (const std::string& word : argv) {
    bool plain = word.find_first_of(" ;'$\"") == std::string::npos;
    bracket +=
        (bracket.size() > 1 ? " " : "") + (plain ? word : "\"" + word + "\"");
  }
  return bracket + "]";
}

class Shells : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << OnlyPosix(
          "job control and terminal groups are POSIX notions");
    }
    if (!OnPath(GetParam().argv[0])) {
      GTEST_SKIP() << GetParam().argv[0]
                   << " is not installed (tools/test installs it, and CI "
                      "runs this case)";
    }
    shell_ = std::make_unique<Session>(GetParam().argv, ShellEnvironment());
    ASSERT_TRUE(shell_->WaitFor("$ ")) << shell_->Screen();
  }

  Session& shell() { return *shell_; }

  // The launcher and its command, quoted for the shell's command line.
  static std::string Line(const std::string& bracket) {
    return "'" + TheTarget().launcher + "' '" + bracket + "'";
  }
  // The helper child with these actions, tagged as this test's.
  std::string Child(const std::string& actions) const {
    return ChildBracket("tag " + tag_ + " " + actions);
  }
  // "; echo st:<status>" for the end of a command line.
  std::string EchoStatus() const {
    return std::string("; echo st:") + GetParam().status;
  }

  // The launcher this test started: the one process whose command line
  // holds the tag with its action, as the child gets it in words of its own.
  pid_t LauncherPid() const {
    std::vector<pid_t> found = ProcessesTagged("tag " + tag_);
    return found.size() == 1 ? found[0] : -1;
  }

  // The job is stopped and the shell has its terminal again.
  bool StoppedWithTheShellInFront(pid_t launcher) {
    return shell().WaitUntil([&] {
      return ProcessState(launcher) == 'T' &&
             shell().ForegroundGroup() == shell().Pid();
    });
  }

  // The same scenario runs under dash in the job-control suite, which
  // checks more of it: the dash row gives way to that test.
  bool AlsoInJobControl(const char* test) {
    if (std::string(GetParam().name) != "dash") {
      return false;
    }
    skipReason_ = std::string("the same scenario under dash is JobControl.") +
                  test + ", which checks more of it";
    return true;
  }
  std::string skipReason_;

  // The settings as `stty -g` prints them for a command of the shell: the
  // last run of hexadecimal fields before the marker (a job notice of the
  // shell's may come between).
  std::string SttyG() {
    shell().Type("stty -g; echo sg''end\n");
    EXPECT_TRUE(shell().WaitFor("sgend")) << shell().Screen();
    const std::string& screen = shell().Screen();
    const char kField[] = "0123456789abcdef:";
    size_t end = screen.rfind("sgend");
    while (end != std::string::npos && end > 0) {
      size_t last = screen.find_last_of(kField, end - 1);
      if (last == std::string::npos) {
        break;
      }
      size_t first = screen.find_last_not_of(kField, last);
      first = first == std::string::npos ? 0 : first + 1;
      std::string run = screen.substr(first, last + 1 - first);
      if (std::count(run.begin(), run.end(), ':') >= 30) {
        return run;
      }
      end = first;
    }
    ADD_FAILURE() << "no stty -g output: " << screen;
    return "";
  }

  void ExpectStatusAfterFg(int status) {
    if (GetParam().fgStatus == nullptr) {
      EXPECT_TRUE(shell().WaitFor("st:" + std::to_string(status) + "\r\n"))
          << shell().Screen();
    }
  }

  // The shell runs commands again, and the launcher is gone.
  void ExpectTheShellBack(pid_t launcher) {
    shell().Type("echo ba''ck\n");
    EXPECT_TRUE(shell().WaitFor("back\r\n")) << shell().Screen();
    EXPECT_TRUE(shell().WaitUntil([&] {
      char state = ProcessState(launcher);
      return state == 0 || state == 'Z';
    })) << "the launcher must have ended";
  }

  // Waits for the launcher's pause in the foreground: the prompt, then the
  // pause's settings; returns the group that holds the terminal.
  pid_t PausedInTheForeground() {
    pid_t holder = 0;
    [&] {
      ASSERT_TRUE(shell().WaitFor(kPrompt)) << shell().Screen();
      ASSERT_TRUE(
          shell().WaitUntil([&] { return InPauseMode(shell().Settings()); }));
      holder = shell().ForegroundGroup();
      // Waiting for its key in the kernel: a stop it cannot see (SIGSTOP)
      // shows there on the continue.
      ASSERT_TRUE(shell().WaitUntil([&] {
        return !SignalOnItsWay(holder) && SleepsIn(holder, {"do_epoll_wait"});
      })) << WaitChannel(holder);
    }();
    return holder;
  }

  // The launcher at its pause in the foreground: a key ends it with status
  // (as the shell reports it), and the shell is back.
  void KeyEndsThePause(pid_t launcher, int status) {
    ASSERT_NO_FATAL_FAILURE(PausedInTheForeground());
    shell().Type("k");
    ExpectStatusAfterFg(status);
    ExpectTheShellBack(launcher);
  }

  // The launcher stopped at its pause (in the background where
  // wasInTheBackground): fg shows the prompt again with the pause's
  // settings on, and a key ends it with status.
  void FgShowsThePromptAgain(pid_t launcher, int status,
                             bool wasInTheBackground) {
    size_t since = shell().Screen().size();
    shell().TypeFg("fg" + EchoStatus() + "\n", wasInTheBackground);
    ASSERT_TRUE(shell().WaitUntil([&] {
      return shell().Screen().find(kPrompt, since) != std::string::npos &&
             InPauseMode(shell().Settings());
    })) << "the prompt must show again after fg: "
        << shell().Screen().substr(since);
    shell().Type("k");
    ExpectStatusAfterFg(status);
    ExpectTheShellBack(launcher);
  }

  std::unique_ptr<Session> shell_;
  std::string tag_ =
      "shell-" + std::to_string(getpid()) + "-" + std::to_string(++runs_);
  static int runs_;
};

// A child with a group of its own that takes the terminal and reads a
// line, as interactive programs do: Ctrl+Z, bg, then fg. The child stopped
// again in the background on its read; fg must hand its group the terminal
// it had, so that the line reaches it.
TEST_P(Shells, AChildOfItsOwnGroupGetsItsTerminalBackAfterBgAndFg) {
  shell().Type(Line(Child("foreground write \"\\x72eady\" read 100 exit 3")) +
               "\n");
  ASSERT_TRUE(shell().WaitFor("ready")) << shell().Screen();
  pid_t launcher = LauncherPid();
  ASSERT_GT(launcher, 0);
  shell().Type("\x1a");
  ASSERT_TRUE(StoppedWithTheShellInFront(launcher)) << shell().Screen();
  // The shell prompts once the job has stopped, and again once bg has
  // continued it: from then on a stop is a new one.
  ASSERT_TRUE(shell().WaitFor("$ ")) << shell().Screen();
  shell().Type("bg\n");
  ASSERT_TRUE(shell().WaitFor("$ ")) << shell().Screen();
  // In the background, the child's read stops it, and the launcher with it.
  ASSERT_TRUE(StoppedWithTheShellInFront(launcher)) << shell().Screen();
  shell().TypeFg("fg" + EchoStatus() + "\n", true);
  ASSERT_TRUE(shell().WaitUntil([&] {
    pid_t holder = shell().ForegroundGroup();
    return holder != shell().Pid() && holder != launcher &&
           ProcessState(holder) == 'S';
  })) << "the child's group must hold the terminal: "
      << shell().Screen();
  shell().Type("hello\n");
  ASSERT_TRUE(shell().WaitFor("read:hello")) << shell().Screen();
  KeyEndsThePause(launcher, 3);
}

// A program that takes a group of its own and then the terminal, without
// holding SIGTTOU off while it does (a naive Python program): the kernel
// stops it for the attempt. The job is in the foreground, so the launcher
// gives the child's group the terminal and continues it: nothing stops,
// and no shell loops on it (ksh93 continues such a job at once).
TEST_P(Shells, AProgramThatTakesTheTerminalNaivelyRuns) {
  shell().Type(Line(Child("takeplain owner read 100 exit 3")) + EchoStatus() +
               "\n");
  ASSERT_TRUE(shell().WaitFor("owner:yes")) << shell().Screen();
  shell().Type("hello\n");
  ASSERT_TRUE(shell().WaitFor("read:hello")) << shell().Screen();
  ASSERT_NO_FATAL_FAILURE(PausedInTheForeground());
  shell().Type("k");
  EXPECT_TRUE(shell().WaitFor("st:3\r\n")) << shell().Screen();
}

// Ctrl+Z while a command that ignores it runs in the launcher's group: the
// launcher goes on with it, and the job is never stopped.
TEST_P(Shells, ACtrlZThatTheCommandIgnoresStopsNothing) {
  if (AlsoInJobControl("ACtrlZThatTheCommandIgnoresStopsNothing")) {
    GTEST_SKIP() << skipReason_;
  }
  shell().Type(Line(Child("ignoretstp write \"re\\x61dy\" read 100 exit 5")) +
               EchoStatus() + "\n");
  ASSERT_TRUE(shell().WaitFor("ready")) << shell().Screen();
  pid_t launcher = LauncherPid();
  ASSERT_GT(launcher, 0);
  // The terminal echoes "^Z" once it has sent the stop; the launcher takes
  // its share before the command reads on, as it would during a longer
  // command (a stop still on its way as the command ends is a stop at the
  // pause).
  shell().Type("\x1a");
  ASSERT_TRUE(shell().WaitFor("^Z")) << shell().Screen();
  ASSERT_TRUE(shell().WaitUntil([&] {
    return !SignalOnItsWay(launcher) && SleepsIn(launcher, {"do_sigtimedwait"});
  })) << WaitChannel(launcher);
  shell().Type("go\n");
  bool stopped = false;
  ASSERT_TRUE(shell().WaitUntil([&] {
    stopped = stopped || ProcessState(launcher) == 'T';
    return shell().Screen().find("read:go") != std::string::npos;
  })) << shell().Screen();
  ASSERT_NO_FATAL_FAILURE(PausedInTheForeground());
  EXPECT_FALSE(stopped) << "the launcher must not stop: " << shell().Screen();
  EXPECT_NE(ProcessState(launcher), 'T');
  shell().Type("k");
  EXPECT_TRUE(shell().WaitFor("st:5\r\n")) << shell().Screen();
}

// An inner interactive shell's suspend stops the launcher's whole group,
// and on fg the inner shell takes a group of its own again. A stop report
// the launcher took just before it was stopped is stale by then.
TEST_P(Shells, AnInnerShellsSuspendThenFg) {
  if (!OnPath("zsh")) {
    GTEST_SKIP() << "the inner shell, zsh, is not installed (tools/test "
                    "installs it, and CI runs this case)";
  }
  // The prompt "in> ", written so that the echo of the line does not show
  // it.
  shell().Type(Line("[env TAG=" + tag_ + " \"PS1=in%{%}> \" zsh -f -i]") +
               "\n");
  ASSERT_TRUE(shell().WaitFor("in> ")) << shell().Screen();
  std::vector<pid_t> found = ProcessesTagged("TAG=" + tag_);
  ASSERT_EQ(found.size(), 1u);
  pid_t launcher = found[0];
  shell().Type("suspend\n");
  // zsh put the terminal back with the launcher's group before it stopped.
  ASSERT_TRUE(shell().WaitUntil([&] {
    return ProcessState(launcher) == 'T' &&
           shell().ForegroundGroup() == shell().Pid();
  })) << shell().Screen();
  shell().TypeFg("fg" + EchoStatus() + "\n");
  ASSERT_TRUE(shell().WaitFor("in> ")) << shell().Screen();
  shell().Type("echo in''ner\n");
  ASSERT_TRUE(shell().WaitFor("inner\r\n"))
      << "the inner shell must have its terminal: " << shell().Screen();
  // Back in its wait for the command, with nothing on its way to it.
  ASSERT_TRUE(shell().WaitUntil([&] {
    return !SignalOnItsWay(launcher) && SleepsIn(launcher, {"do_sigtimedwait"});
  })) << WaitChannel(launcher);
  EXPECT_NE(ProcessState(launcher), 'T') << shell().Screen();
  shell().Type("exit 7\n");
  KeyEndsThePause(launcher, 7);
}

// Started with "&", the launcher reaches its pause in the background and
// stops there. fg must show the prompt again: the shell printed over it.
TEST_P(Shells, StartedInTheBackgroundThenFgShowsThePromptAgain) {
  if (AlsoInJobControl("PauseInTheBackgroundWaitsStoppedUntilForeground")) {
    GTEST_SKIP() << skipReason_;
  }
  shell().Type(Line(Child("write \"m\\x61de\" exit 4")) + " &\n");
  ASSERT_TRUE(shell().WaitFor("made")) << shell().Screen();
  ASSERT_TRUE(shell().WaitFor(kPrompt)) << shell().Screen();
  pid_t launcher = LauncherPid();
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(shell().WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
      << shell().Screen();
  FgShowsThePromptAgain(launcher, 4, true);
}

// Stopped at its pause by SIGSTOP, which it cannot see, then fg: whatever
// the shell did with the terminal meanwhile, the prompt shows again.
TEST_P(Shells, StoppedBySigstopAtThePauseThenFgShowsThePromptAgain) {
  if (AlsoInJobControl("AnyContinueInTheForegroundAppliesThePauseAgain")) {
    GTEST_SKIP() << skipReason_;
  }
  shell().Type(Line(Child("exit 6")) + "\n");
  pid_t launcher = 0;
  ASSERT_NO_FATAL_FAILURE(launcher = PausedInTheForeground());
  kill(-launcher, SIGSTOP);
  ASSERT_TRUE(StoppedWithTheShellInFront(launcher)) << shell().Screen();
  // The shell is done with the terminal: its prompt is back.
  ASSERT_TRUE(shell().WaitFor("$ ")) << shell().Screen();
  FgShowsThePromptAgain(launcher, 6, false);
}

// Stopped at its pause by SIGSTOP, then continued from outside while the
// shell holds the terminal (kill -CONT): the launcher stops again at once
// to wait for fg, with no key typed, rather than run on in the background;
// fg then shows the prompt again.
TEST_P(Shells, StoppedBySigstopAtThePauseThenContinuedInTheBackgroundWaits) {
  if (AlsoInJobControl("ContinuedInTheBackgroundAfterSigstopItWaitsStopped")) {
    GTEST_SKIP() << skipReason_;
  }
  shell().Type(Line(Child("exit 6")) + "\n");
  pid_t launcher = 0;
  ASSERT_NO_FATAL_FAILURE(launcher = PausedInTheForeground());
  kill(-launcher, SIGSTOP);
  ASSERT_TRUE(StoppedWithTheShellInFront(launcher)) << shell().Screen();
  ASSERT_TRUE(shell().WaitFor("$ ")) << shell().Screen();
  // kill wakes a stopped process before it returns: a stop seen from here
  // on is a new one.
  kill(-launcher, SIGCONT);
  ASSERT_TRUE(shell().WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
      << "the launcher must stop again to wait for fg, not run on: state "
      << ProcessState(launcher) << ", " << WaitChannel(launcher);
  FgShowsThePromptAgain(launcher, 6, true);
}

// Stopped at its pause from outside, then ended by the shell's kill: the
// launcher ends by TERM, at once or on fg where the shell sends no CONT,
// and leaves the shell the settings it had.
TEST_P(Shells, KilledWhileStoppedAtThePause) {
  if (AlsoInJobControl("StoppedAtThePauseEndsOnTermThenCont")) {
    GTEST_SKIP() << skipReason_;
  }
  std::string before = SttyG();
  shell().Type(Line(Child("exit 3")) + "\n");
  pid_t launcher = 0;
  ASSERT_NO_FATAL_FAILURE(launcher = PausedInTheForeground());
  kill(-launcher, SIGTSTP);
  ASSERT_TRUE(StoppedWithTheShellInFront(launcher)) << shell().Screen();
  shell().Type(std::string(GetParam().killJob) + "\n");
  // TERM is on its way, and with it a continue where the shell sends one:
  // still stopped then, the launcher waits for fg (a stray fg after it
  // ended only makes the shell say so).
  ASSERT_TRUE(shell().WaitUntil([&] {
    return SignalPending(launcher) || ProcessState(launcher) != 'T';
  })) << shell().Screen();
  if (ProcessState(launcher) == 'T') {
    shell().Type("fg\n");
  }
  ExpectTheShellBack(launcher);
  EXPECT_EQ(SttyG(), before);
}

// The launcher leads its session, as under `xterm -e` or `tmux
// new-session`, and runs the shell. The shell's suspend stops it in a group
// of its own, and no shell can stop the launcher in turn: the launcher
// continues the shell, with its terminal, as the kernel would have.
TEST_P(Shells, LeadingItsSessionTheLauncherContinuesASuspendedShell) {
  if (GetParam().suspend == nullptr) {
    GTEST_SKIP() << GetParam().noSuspend << " (the other shells run this case)";
  }
  shell_.reset();
  std::vector<std::string> environment = ShellEnvironment();
  Session session({TheTarget().launcher, BracketOf(GetParam().argv)},
                  environment);
  ASSERT_TRUE(session.WaitFor("$ ")) << session.Screen();
  session.Type(std::string(GetParam().suspend) + "\n");
  // Continued, the shell prompts again.
  ASSERT_TRUE(session.WaitFor("$ ")) << session.Screen();
  session.Type("echo al''ive\n");
  ASSERT_TRUE(session.WaitFor("alive\r\n"))
      << "the shell must be continued: " << session.Screen();
  session.Type("exit 3\n");
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
}

// setsid: standard input is the shell's terminal, but not the launcher's
// controlling terminal. Its settings stay the shell's throughout: the pause
// reads a line from it as from any file.
TEST_P(Shells, UnderSetsidTheShellsTerminalIsNotTouched) {
  if (!OnPath("setsid")) {
    GTEST_SKIP() << "setsid is not installed (tools/test installs "
                    "util-linux, and CI runs this case)";
  }
  // And as the launcher left it, where the shell keeps that.
  bool keeps = GetParam().ownSettings == nullptr;
  std::string before = keeps ? SttyG() : "";
  shell().Type("setsid -w " + Line(Child("exit 5")) + EchoStatus() + "\n");
  ASSERT_TRUE(shell().WaitFor(kPrompt)) << shell().Screen();
  // The launcher (setsid's child, as setsid leads the shell's job) reads
  // the terminal as a file: once it sleeps there, with nothing on its way
  // to it, it has done what it does before the key.
  pid_t launcher = -1;
  ASSERT_TRUE(shell().WaitUntil([&] {
    std::vector<pid_t> tagged = ProcessesTagged("tag " + tag_);
    for (pid_t pid : tagged) {
      if (std::find(tagged.begin(), tagged.end(), ProcessParent(pid)) !=
          tagged.end()) {
        launcher = pid;
      }
    }
    return launcher > 0 && !SignalOnItsWay(launcher) &&
           SleepsIn(launcher, {"n_tty_read", "wait_woken"});
  })) << "the launcher must read the terminal: "
      << shell().Screen();
  struct termios during = shell().Settings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG),
            (tcflag_t)(ICANON | ECHO | ISIG))
      << "another session's terminal must keep its settings";
  shell().Type("k\n");
  EXPECT_TRUE(shell().WaitFor("st:5\r\n")) << shell().Screen();
  if (keeps) {
    EXPECT_EQ(SttyG(), before) << "after the pause, too";
  }
}

// Another program changes one field during the pause (stty -echoctl from
// elsewhere): that change stays, and everything the pause changed comes
// back.
TEST_P(Shells, AChangeByAnotherProgramDuringThePauseStays) {
  if (GetParam().ownSettings != nullptr) {
    GTEST_SKIP() << GetParam().ownSettings
                 << " (the other shells run this case)";
  }
  std::string before = SttyG();
  shell().Type(Line(Child("exit 2")) + "\n");
  pid_t launcher = 0;
  ASSERT_NO_FATAL_FAILURE(launcher = PausedInTheForeground());
  struct termios other = shell().Settings();
  other.c_lflag ^= ECHOCTL;
  shell().SetSettings(other);
  shell().Type("k");
  ExpectTheShellBack(launcher);
  // stty -g: input, output, control and local flags in hex, then the rest.
  std::vector<std::string> fields;
  for (size_t start = 0; start <= before.size();) {
    size_t end = before.find(':', start);
    end = end == std::string::npos ? before.size() : end;
    fields.push_back(before.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GT(fields.size(), 4u) << before;
  char local[16];
  snprintf(local, sizeof local, "%lx",
           strtoul(fields[3].c_str(), nullptr, 16) ^ (unsigned long)ECHOCTL);
  fields[3] = local;
  std::string expected;
  for (const std::string& field : fields) {
    expected += (expected.empty() ? "" : ":") + field;
  }
  EXPECT_EQ(SttyG(), expected);
}

// A command killed by a signal with the terminal raw: as the shell alone
// would, the launcher puts back the settings from before the command.
TEST_P(Shells, ACommandKilledWhileRawLeavesTheSettingsOfBefore) {
  if (GetParam().ownSettings != nullptr) {
    GTEST_SKIP() << GetParam().ownSettings
                 << " (the other shells run this case)";
  }
  std::string before = SttyG();
  shell().Type(Line("[sh -c \"stty raw -echo; kill -9 \\$\\$\"]") +
               EchoStatus() + "\n");
  ASSERT_NO_FATAL_FAILURE(PausedInTheForeground());
  shell().Type("k");
  ASSERT_TRUE(shell().WaitFor("st:137\r\n")) << shell().Screen();
  EXPECT_EQ(SttyG(), before);
}

int Shells::runs_ = 0;

INSTANTIATE_TEST_SUITE_P(Interactive, Shells, ::testing::ValuesIn(kShells),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarry
