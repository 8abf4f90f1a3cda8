// The POSIX launcher under a shell with job control: stopped and continued
// during its pause by any means, paused in the background while other
// programs use the terminal, ended while stopped, and with children that
// take the terminal, stop, or leave jobs behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>

#include "pty_harness.h"

namespace tarry {
namespace {

const char kPrompt[] = "Press the any key...";

// What a file holds, "" where it cannot be read.
std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file),
                     std::istreambuf_iterator<char>());
}

bool InPauseMode(const struct termios& t) {
  return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

// The states ("S", "T", ...) of the processes of a group, the leader left
// out.
std::string StatesOfOthersInGroup(pid_t group) {
  std::string states;
  for (pid_t pid : AllProcesses()) {
    ProcessStat stat = StatOf(pid);
    if (pid != group && stat.group == group) {
      states += stat.state;
    }
  }
  return states;
}

// The launcher started from the shell's command line.
std::string LauncherLine(const std::string& actions) {
  return "'" + TheTarget().launcher + "' '" + ChildBracket(actions) + "'";
}

class JobControl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << OnlyPosix(
          "job control and terminal groups are POSIX notions");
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

  // The shell's one job, the launcher, has ended by SIGTERM since the
  // screen held `since` bytes, leaving the shell's settings.
  void ExpectJobTerminated(pid_t launcher, size_t since) {
    ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(launcher); }))
        << "the launcher must end: " << shell_.Screen();
    // The shell may tell of a change it saw before the end first.
    EXPECT_TRUE(ShellSays("Terminated", since))
        << "the launcher must end by TERM: " << shell_.Screen().substr(since);
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  }

  // Starts the launcher in the background (prefix before it: env, or the
  // library to preload); returns its process id.
  pid_t StartInBackground(const std::string& actions,
                          const std::string& prefix = "") {
    wentToTheBackground_ = true;
    // Quoted apart, so that the echo of the typed line does not match.
    shell_.Type(prefix + LauncherLine(actions) + " & echo pi''d:$!\n");
    EXPECT_TRUE(shell_.WaitFor("pid:")) << shell_.Screen();
    EXPECT_TRUE(shell_.WaitFor("\r\n"));
    const std::string& screen = shell_.Screen();
    pid_t pid = (pid_t)atoi(screen.c_str() + screen.rfind("pid:") + 4);
    EXPECT_GT(pid, 0) << screen;
    EXPECT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
    return pid;
  }

  // bg: the stopped job goes on in the background (continued once the
  // shell's prompt is back).
  void Bg() {
    wentToTheBackground_ = true;
    shell_.Type("bg\n");
    EXPECT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  }

  // The launcher is at its pause in the foreground, waiting for its key
  // with no signal on its way to it; returns its group (the launcher leads
  // it).
  pid_t PausedInTheForeground() {
    EXPECT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
    EXPECT_TRUE(shell_.WaitUntil([&] {
      return InPauseMode(shell_.Settings());
    })) << shell_.Screen();
    pid_t job = shell_.ForegroundGroup();
    EXPECT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    return job;
  }

  // The launcher (its child ends with 3) at its pause, then stopped by
  // signal; returns its group.
  pid_t StoppedAtThePause(int signal, const std::string& actions = "exit 3") {
    shell_.Type(LauncherLine(actions) + "\n");
    pid_t job = PausedInTheForeground();
    EXPECT_GT(job, 0);
    kill(-job, signal);
    EXPECT_TRUE(shell_.WaitFor("Stopped")) << shell_.Screen();
    return job;
  }

  // Asks the shell for its jobs until it names one so (text, on the screen
  // since it held `since` bytes, or since the question), as fast as it
  // answers; false after 10 s.
  bool ShellSays(const std::string& text, size_t since = std::string::npos) {
    long long deadline = MonotonicMs() + 10000;
    while (MonotonicMs() < deadline) {
      size_t from = std::min(since, shell_.Screen().size());
      shell_.Type("jobs; echo li''sted\n");
      if (!shell_.WaitFor("listed\r\n")) {
        return false;
      }
      if (shell_.Screen().find(text, from) != std::string::npos) {
        return true;
      }
    }
    return false;
  }

  // The shell's job, which the launcher leads, has stopped in the
  // background (a process of the shell's is stopped), and the shell lists
  // it so.
  bool JobStopped() {
    wentToTheBackground_ = true;
    bool stopped = shell_.WaitUntil([&] {
      for (pid_t pid : AllProcesses()) {
        ProcessStat stat = StatOf(pid);
        if (stat.parent == ShellPid() && stat.state == 'T') {
          return true;
        }
      }
      return false;
    });
    return stopped && ShellSays("Stopped");
  }

  // fg, until a group other than the shell's holds the terminal with the
  // pause's settings on and waits for its key: the settings alone can be
  // the pause's before fg (a SIGSTOP leaves them on). Returns that group,
  // or -1 with the failure added.
  pid_t FgIntoThePause() {
    shell_.TypeFg("fg\n", wentToTheBackground_);
    pid_t job = -1;
    if (!shell_.WaitUntil([&] {
          job = shell_.ForegroundGroup();
          return job > 0 && job != ShellPid() && InPauseMode(shell_.Settings());
        })) {
      ADD_FAILURE() << "the pause must come back in the foreground: "
                    << shell_.Screen();
      return -1;
    }
    if (!WaitingForAKey(job)) {
      ADD_FAILURE() << "the pause must wait for its key: " << WaitChannel(job);
      return -1;
    }
    return job;
  }

  // fg brings the launcher's pause back, and a key ends it with status.
  void FgThenAKey(int status, const std::string& key = "k") {
    ASSERT_GT(FgIntoThePause(), 0);
    shell_.Type(key);
    ExpectEndedWith(status);
  }

  // The same, where the shell wrote over the prompt meanwhile: it goes out
  // again, once.
  void FgThenThePromptOnceAndAKey(int status) {
    size_t since = shell_.Screen().size();
    ASSERT_GT(FgIntoThePause(), 0);
    EXPECT_EQ(PromptsSince(since), 1u) << shell_.Screen().substr(since);
    shell_.Type("k");
    ExpectEndedWith(status);
  }

  // fg, until the job holds the terminal with the pause's settings on.
  bool BackInThePause(pid_t job) {
    shell_.TypeFg("fg\n", wentToTheBackground_);
    return shell_.WaitUntil([&] {
      return shell_.ForegroundGroup() == job && InPauseMode(shell_.Settings());
    });
  }

  // The launcher reaches its pause in the foreground, where nothing is on
  // its way to it any more, with nothing reported stopped since the screen
  // held `since` bytes; a key ends it with status.
  void NothingStoppedThenAKey(size_t since, int status) {
    PausedInTheForeground();
    EXPECT_EQ(shell_.Screen().find("Stopped", since), std::string::npos)
        << shell_.Screen();
    shell_.Type("k");
    ExpectEndedWith(status);
  }

  // Ctrl+Z once the command says it is ready: it reaches the terminal's
  // foreground group (returned in *group), and the shell reports the job
  // stopped.
  bool CtrlZWhenReady(pid_t* group = nullptr) {
    if (!shell_.WaitFor("ready")) {
      return false;
    }
    pid_t holder = shell_.ForegroundGroup();
    if (group != nullptr) {
      *group = holder;
    }
    kill(-holder, SIGTSTP);
    return shell_.WaitFor("Stopped", 5000);
  }

  // A terminal stop, signal, sent to the job once its command, which
  // ignores it, is under way (after a first stop and fg where
  // stoppedBefore): nothing stops, and the pause ends the job with the
  // command's status. The command goes on only once the stop has reached
  // everyone: it reads a line typed after it.
  void IgnoredStopStopsNothing(int signal, bool stoppedBefore) {
    shell_.Type(LauncherLine((stoppedBefore ? "stop ignore " : "ignore ") +
                             std::to_string(signal) +
                             " write \"re\\x61dy\" read 100 exit 4") +
                "\n");
    if (stoppedBefore) {
      ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
      shell_.TypeFg("fg\n");
    }
    ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
    // The launcher, continued with its command, waits for it again: fg
    // continues both at once, and the command may get this far first.
    pid_t job = shell_.ForegroundGroup();
    ASSERT_TRUE(WaitingForItsCommand(job)) << WaitChannel(job);
    size_t since = shell_.Screen().size();
    kill(-job, signal);
    // The command ends only once the launcher has taken its share (a stop
    // still on its way as the command ends is a stop at the pause).
    ASSERT_TRUE(WaitingForItsCommand(job)) << WaitChannel(job);
    shell_.Type("go\n");
    ASSERT_TRUE(shell_.WaitFor("read:go")) << shell_.Screen();
    NothingStoppedThenAKey(since, 4);
  }

  // How often the prompt went out since the screen held `since` bytes. The
  // caller has seen the launcher get where it writes nothing more (its wait
  // for a key, stopped, or ended); what it wrote is read here.
  size_t PromptsSince(size_t since) {
    shell_.Settle();
    size_t count = 0;
    for (size_t at = shell_.Screen().find(kPrompt, since);
         at != std::string::npos; at = shell_.Screen().find(kPrompt, at + 1)) {
      ++count;
    }
    return count;
  }

  pid_t ShellPid() const { return shell_.Pid(); }

  // Started in the background (prefix before the launcher), the launcher
  // reaches its pause while an editor has the terminal raw, and stops there;
  // the editor ends, and fg brings the pause, which hands back the shell's
  // settings, not the editor's.
  void PauseInTheBackgroundWhileAnEditorRuns(const std::string& prefix) {
    Gate command;
    Gate editor;
    pid_t launcher =
        StartInBackground("await " + command.Path() + " exit 4", prefix);
    shell_.Type("'" + TheTarget().child + "' holdraw " + editor.Path() + "\n");
    ASSERT_TRUE(shell_.WaitUntil(
        [&] { return (shell_.Settings().c_lflag & ICANON) == 0; }));
    command.Open();
    ASSERT_TRUE(shell_.WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
        << shell_.Screen();
    editor.Open();
    ASSERT_TRUE(shell_.WaitUntil(
        [&] { return (shell_.Settings().c_lflag & ICANON) != 0; }));
    ASSERT_TRUE(shell_.WaitFor("$ ", 10000));
    FgThenAKey(4);
  }

  // The child leaves the terminal with a job that a process of its group
  // looks after (action: the helper child's heldby or heldbyfamily; prefix
  // goes before the launcher): the launcher waits stopped. Then the job
  // ends, and fg brings the pause.
  void HeldJobEndsBeforeFg(const std::string& action,
                           const std::string& prefix = "") {
    Gate gate;
    std::string tag =
        "held-" + std::to_string(getpid()) + "-" + std::to_string(++tags_);
    shell_.Type(
        prefix +
        LauncherLine(action + " " + gate.Path() + " tag " + tag + " exit 2") +
        "\n");
    ASSERT_TRUE(JobStopped()) << shell_.Screen();
    pid_t launcher = LauncherOf(tag);
    ASSERT_GT(launcher, 0);
    gate.Open(2);
    // The job's processes, in a group of their own, end (the process that
    // looks after it is stopped with the launcher's group until fg).
    ASSERT_TRUE(shell_.WaitUntil([&] {
      for (pid_t pid : ProcessesTagged(tag)) {
        if (StatOf(pid).group != launcher && !Ended(pid)) {
          return false;
        }
      }
      return true;
    })) << "the job must end";
    FgThenAKey(2);
  }

  // Waits until the launcher sleeps in the kernel in one of the waits
  // named, with no signal on its way to it: it got as far as it could go.
  bool Waiting(pid_t launcher, std::initializer_list<const char*> channels) {
    return shell_.WaitUntil([&] {
      return !SignalOnItsWay(launcher) && SleepsIn(launcher, channels);
    });
  }
  // Its wait for a key (epoll, or a read of the terminal), and for its
  // command.
  bool WaitingForAKey(pid_t launcher) {
    return Waiting(launcher, {"do_epoll_wait", "wait_woken", "n_tty_read"});
  }
  bool WaitingForItsCommand(pid_t launcher) {
    return Waiting(launcher, {"do_sigtimedwait", "do_wait"});
  }
  // Its poll for the rest of a key: the kernel names that sleep by the
  // function poll waits in, which later kernels inline into the syscall's.
  bool WaitingForTheRestOfAKey(pid_t launcher) {
    return Waiting(launcher, {"poll_schedule_timeout", "do_sys_poll"});
  }

  // The launcher the shell started for a command that names tag: the one of
  // those processes whose parent is the shell.
  pid_t LauncherOf(const std::string& tag) {
    for (pid_t pid : ProcessesTagged(tag)) {
      if (ProcessParent(pid) == ShellPid()) {
        return pid;
      }
    }
    return -1;
  }

  Session shell_{{"dash", "-i"}};
  struct termios shell_settings_ {};
  // Whether the launcher has been in the background, where the kernel
  // sends it the terminal's stops (see Session::TypeFg).
  bool wentToTheBackground_ = false;
  int tags_ = 0;
};

// Job control with the launcher held at points of its run by the library
// preloaded into it (tests/child/hold_points.cpp): each race made certain.
class HeldJobControl : public JobControl {
 protected:
  void SetUp() override {
    JobControl::SetUp();
    if (IsSkipped() || HasFatalFailure()) {
      return;
    }
    if (!HoldPoints::Possible()) {
      GTEST_SKIP() << HoldPoints::WhyNot();
    }
  }

  // Waits until the launcher is held at point.
  bool HeldAt(HoldPoints& holds, const std::string& point) {
    return shell_.WaitUntil([&] { return holds.Held(point); });
  }
};

// A stop the pause catches (Ctrl+Z from outside) comes between the bytes
// of one key, while the launcher waits for the next: it stops, and after fg
// the wait goes on, and the key is still taken whole; where no more bytes
// come (a lone Escape), it still ends. The library stretches the waits for
// a key's next byte so that the stop lands in one for certain: all of them
// where the rest follows, only the first where it never comes.
TEST_F(HeldJobControl, AStopBetweenTheBytesOfAKeyStillTakesItWhole) {
  for (const char* rest : {"[A", ""}) {
    SCOPED_TRACE(std::string("after Escape: \"") + rest + "\"");
    HoldPoints holds(
        "", std::string("TARRY_ENDLESS_GAPS=") + (*rest != '\0' ? "99" : "1"));
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    pid_t job = PausedInTheForeground();
    shell_.Type("\x1b");
    ASSERT_TRUE(WaitingForTheRestOfAKey(job))
        << "the launcher must wait for the key's next byte: "
        << WaitChannel(job);
    kill(-job, SIGTSTP);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
    if (*rest != '\0') {
      ASSERT_TRUE(WaitingForTheRestOfAKey(job))
          << "the wait for the next byte must go on: " << WaitChannel(job);
      shell_.Type(rest);
    }
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return !InPauseMode(shell_.Settings());
    })) << "the pause must end";
    ExpectEndedWith(3);
  }
}

// A key cut off (the rest of "ESC [ 1 ;" lost on the line), or a lone
// Escape, is over once the wait for its next byte has run out: what comes
// after that is the shell's, even where it comes before the pause has
// ended. Held just as the wait ran out, the shell's next line is typed.
TEST_F(HeldJobControl, WhatComesAfterAKeysGapIsTheShells) {
  for (const char* key : {"\x1b[1;", "\x1b"}) {
    SCOPED_TRACE(key[1] != '\0' ? "ESC [ 1 ;" : "a lone Escape");
    HoldPoints holds("gap");
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    PausedInTheForeground();
    shell_.Type(key);
    ASSERT_TRUE(HeldAt(holds, "gap")) << shell_.Screen();
    shell_.Type("echo whole'':$?\n");
    holds.Release();
    EXPECT_TRUE(shell_.WaitFor("whole:3\r\n"))
        << "the line must reach the shell whole: " << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  }
}

TEST_F(JobControl, StopDuringThePauseHandsBackTheTerminalAndContinueResumes) {
  shell_.Type(LauncherLine("exit 3") + "\n");
  ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }));
  struct termios paused = shell_.Settings();
  pid_t job = shell_.ForegroundGroup();
  ASSERT_GT(job, 0);

  // Twice by a stop it catches: the second is handled as the first. Then
  // twice by SIGSTOP, which no handler sees, with the shell's settings put
  // back meanwhile, as bash does: the continue, seen by the wait for a key,
  // puts the pause's on again. Each time the shell wrote over the prompt,
  // which goes out again, once.
  int round = 0;
  for (int signal : {SIGTSTP, SIGTSTP, SIGSTOP, SIGSTOP}) {
    SCOPED_TRACE(std::to_string(++round) + ": " + strsignal(signal));
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    kill(-job, signal);
    ASSERT_TRUE(shell_.WaitFor("Stopped")) << shell_.Screen();
    if (signal == SIGSTOP) {
      shell_.SetSettings(shell_settings_);
    } else {
      EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
          << "the stopped launcher must leave the shell its settings";
    }
    size_t since = shell_.Screen().size();
    ASSERT_TRUE(BackInThePause(job))
        << "the pause's mode must come back on continuing";
    EXPECT_TRUE(SameSettings(shell_.Settings(), paused));
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    EXPECT_EQ(PromptsSince(since), 1u) << shell_.Screen().substr(since);
  }

  shell_.Type("k");
  ExpectEndedWith(3);
}

// After a stop from outside and fg, a key that sends a sequence still ends
// the pause whole: nothing of it reaches the shell's next line.
TEST_F(JobControl, ArrowAfterStopAndFgIsStillOneKey) {
  pid_t job = StoppedAtThePause(SIGTSTP);
  ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
  shell_.Type("\x1b[A");
  ExpectEndedWith(3);
}

// The pause was waiting on an input left non-blocking when it stopped, so
// the continue interrupts that wait. A lone Escape must still end the pause
// at once, not wait on for a byte that would be taken with it.
TEST_F(JobControl, LoneEscapeAfterAnInterruptedWaitEndsThePause) {
  pid_t job = StoppedAtThePause(SIGTSTP, "nonblock exit 3");
  ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
  shell_.Type("\x1b");
  // Nothing more is typed until it has ended: a key within the gap would
  // count as Alt with that key.
  ASSERT_TRUE(shell_.WaitUntil([&] { return !InPauseMode(shell_.Settings()); }))
      << "a lone Escape must end the pause";
  ExpectEndedWith(3);
}

TEST_F(JobControl, PauseInTheBackgroundWaitsStoppedUntilForeground) {
  shell_.Type(LauncherLine("exit 4") + " &\n");
  ASSERT_TRUE(shell_.WaitFor("$ "));
  // It reaches its pause and stops there, as a background reader does.
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "a background launcher must not change the terminal";
  // The shell wrote over the prompt: fg shows it again.
  FgThenThePromptOnceAndAKey(4);
}

// The same where the caller holds SIGTTOU off (ignored or blocked): from
// the background the terminal lets the launcher's calls through at once,
// so nothing waits there for the foreground. The pause must neither spin
// nor put its settings on another job's terminal, not even for a moment
// (the library notes each change made from the background): it stops on
// its read, which takes a whole key once fg brings it back (an arrow key
// here: nothing of it reaches the shell's next line). Brought to the
// foreground, that read cut short, it waits for its key where a stop it
// cannot see (SIGSTOP) still shows: with the shell's settings put back
// meanwhile, fg puts the pause's on again.
TEST_F(HeldJobControl, PauseInTheBackgroundWithTtouHeldOffWaitsStopped) {
  for (int run = 0; run < 4; ++run) {
    bool blocked = run % 2 == 1;
    bool stopped = run >= 2;
    SCOPED_TRACE(std::string(blocked ? "blocked" : "ignored") +
                 (stopped ? ", then SIGSTOP at the pause" : ", an arrow key"));
    HoldPoints holds("");
    const std::string launcher = holds.ShellPrefix() + LauncherLine("exit 4");
    std::string line = blocked ? "'" + TheTarget().child + "' block " +
                                     std::to_string(SIGTTOU) + " exec env " +
                                     launcher
                               : "(trap '' TTOU; exec env " + launcher + ")";
    size_t since = shell_.Screen().size();
    shell_.Type(line + " &\n");
    ASSERT_TRUE(shell_.WaitFor("$ "));
    ASSERT_TRUE(JobStopped()) << shell_.Screen().substr(since);
    EXPECT_EQ(holds.BackgroundChanges(), 0)
        << "a background launcher must not change the terminal";
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
    if (!stopped) {
      FgThenAKey(4, "\x1b[A");
      continue;
    }
    shell_.TypeFg("fg\n", wentToTheBackground_);
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return InPauseMode(shell_.Settings());
    })) << shell_.Screen();
    pid_t job = shell_.ForegroundGroup();
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    kill(-job, SIGSTOP);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    shell_.SetSettings(shell_settings_);
    ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
    shell_.Type("k");
    ExpectEndedWith(4);
  }
}

// Where the caller holds both SIGTTOU and SIGTTIN off, the kernel neither
// stops the launcher for the terminal nor lets it read there: no wait for
// the foreground is possible, and the pause ends, with the command's
// status, having changed nothing (its read fails, as any program's does).
TEST_F(HeldJobControl,
       PauseInTheBackgroundWithBothHeldOffEndsLeavingTheTerminal) {
  HoldPoints holds("");
  shell_.Type("env --ignore-signal=TTOU,TTIN " + holds.ShellPrefix() +
              LauncherLine("exit 4") + " &\n");
  ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  shell_.Type("wait $!; echo st:$?\n");
  ASSERT_TRUE(shell_.WaitFor("st:4\r\n")) << shell_.Screen();
  EXPECT_EQ(holds.BackgroundChanges(), 0)
      << "a background launcher must not change the terminal";
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
}

// Also where it ends with status 0.
TEST_F(JobControl, TerminalTakenBackFromAChildThatTookIt) {
  for (int status : {5, 0}) {
    SCOPED_TRACE(status);
    shell_.Type(LauncherLine("foreground exit " + std::to_string(status)) +
                "\n");
    ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return InPauseMode(shell_.Settings());
    })) << "the launcher must pause in the foreground, not stop on its read";
    shell_.Type("k");
    ExpectEndedWith(status);
  }
}

// Ctrl+Z reaches the launcher's whole group, the launcher with its child.
// A command that ignores it goes on, and so does the launcher: the job is
// never stopped.
TEST_F(JobControl, ACtrlZThatTheCommandIgnoresStopsNothing) {
  shell_.Type(LauncherLine("ignoretstp write \"re\\x61dy\" read 100 exit 4") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = shell_.ForegroundGroup();
  size_t since = shell_.Screen().size();
  // The terminal echoes "^Z" once it has sent the stop; the launcher takes
  // its share before the command reads on, as it would during a longer
  // command (a stop still on its way as the command ends is a stop at the
  // pause).
  shell_.Type("\x1a");
  ASSERT_TRUE(shell_.WaitFor("^Z")) << shell_.Screen();
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  shell_.Type("go\n");
  ASSERT_TRUE(shell_.WaitFor("read:go")) << shell_.Screen();
  NothingStoppedThenAKey(since, 4);
}

// The same Ctrl+Z while the launcher is still between the command's start
// and its wait (held there): it stops the launcher only through its
// command, as during the wait.
TEST_F(HeldJobControl, ACtrlZBeforeTheWaitStopsNothingTheCommandIgnores) {
  HoldPoints holds("wait");
  shell_.Type(holds.ShellPrefix() +
              LauncherLine("ignoretstp write \"re\\x61dy\" read 100 exit 4") +
              "\n");
  ASSERT_TRUE(HeldAt(holds, "wait")) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = shell_.ForegroundGroup();
  size_t since = shell_.Screen().size();
  shell_.Type("\x1a");
  // The terminal echoes "^Z" once it has sent the stop.
  ASSERT_TRUE(shell_.WaitFor("^Z")) << shell_.Screen();
  holds.Release();
  // Back in its wait, it has taken the Ctrl+Z: the command still runs. (A
  // stop it found only once the command had ended would be a stop at the
  // pause.)
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  shell_.Type("go\n");
  ASSERT_TRUE(shell_.WaitFor("read:go")) << shell_.Screen();
  NothingStoppedThenAKey(since, 4);
}

// A terminal stop (Ctrl+Z, or TTIN or TTOU sent to the job) while the
// command has not yet run: as the launcher looks at the terminal just
// before the start, its signals held already, or in its child, held just
// before the exec: before any, or after a PATH entry that lacks the
// program. Stopped in the child, it would hold the launcher inside its
// start, and the job would hang. It stops nothing, whether the command
// ignores the signal or not; the command runs and the pause comes.
TEST_F(HeldJobControl, ATerminalStopBeforeTheCommandRunsStopsNothing) {
  const std::string& child = TheTarget().child;
  const std::string dir = child.substr(0, child.rfind('/'));
  const std::string name = child.substr(child.rfind('/') + 1);
  for (const char* at : {"begin", "exec:1", "exec:2"}) {
    for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
      for (bool ignored : {true, false}) {
        SCOPED_TRACE(std::string(at) + ", " + strsignal(signal) +
                     (ignored ? ", ignored by the command" : ""));
        HoldPoints holds(at);
        std::string actions =
            (ignored ? "ignore " + std::to_string(signal) + " " : "") +
            "write \"re\\x61dy\" read 100 exit 4";
        shell_.Type("PATH=/nonexistent:'" + dir + "':$PATH " +
                    holds.ShellPrefix() + "'" + TheTarget().launcher + "' '[" +
                    name + " " + actions + "]'\n");
        ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
        size_t since = shell_.Screen().size();
        pid_t launcher = shell_.ForegroundGroup();
        kill(-launcher, signal);
        holds.Release();
        ASSERT_TRUE(shell_.WaitFor("ready", 5000)) << shell_.Screen();
        // The command ends only once the launcher has taken its share (a
        // stop still on its way as the command ends is a stop at the
        // pause).
        ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
        shell_.Type("go\n");
        NothingStoppedThenAKey(since, 4);
      }
    }
  }
}

// A signal that ends the command, sent while the child has not yet run it:
// it ends the child as it would the command, and the launcher reports it.
TEST_F(HeldJobControl, ATermBeforeTheCommandRunsEndsIt) {
  std::string tag = "before-exec-" + std::to_string(getpid());
  HoldPoints holds("exec:1");
  shell_.Type(holds.ShellPrefix() + "'" + TheTarget().launcher + "' '" +
              ChildBracket("tag " + tag + " exit 4") + "'\n");
  ASSERT_TRUE(HeldAt(holds, "exec:1")) << shell_.Screen();
  pid_t child = -1;
  // Before its exec the child still shows the launcher's command line.
  for (pid_t pid : ProcessesTagged(tag)) {
    pid_t parent = ProcessParent(pid);
    for (pid_t other : ProcessesTagged(tag)) {
      child = other == parent ? pid : child;
    }
  }
  ASSERT_GT(child, 0);
  kill(child, SIGTERM);
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(128 + SIGTERM);
}

// Killed outright while its child, held there, has not yet asked for the
// hang-up at the launcher's death: the child finds the launcher gone once
// it has asked and hangs itself up, so the command never runs unattended.
// Also where the caller ignores TERM.
TEST_F(HeldJobControl, KilledBeforeItsChildAskedForTheHangupNothingRuns) {
  for (const char* callerIgnores : {"", "TERM"}) {
    SCOPED_TRACE(std::string("caller ignores ") + callerIgnores);
    std::string tag = "unattended-" + std::to_string(getpid()) + "-" +
                      std::to_string(++tags_);
    HoldPoints holds("deathsig");
    std::string line =
        holds.ShellPrefix() + LauncherLine("tag " + tag + " write \"r\\x61n\"");
    shell_.Type((*callerIgnores != '\0'
                     ? std::string("(trap '' ") + callerIgnores +
                           "; exec env " + line + ")"
                     : line) +
                "\n");
    ASSERT_TRUE(HeldAt(holds, "deathsig")) << shell_.Screen();
    pid_t launcher = LauncherOf(tag);
    pid_t child = -1;
    for (pid_t pid : ProcessesTagged(tag)) {
      child = ProcessParent(pid) == launcher ? pid : child;
    }
    ASSERT_GT(child, 0);
    size_t since = shell_.Screen().size();
    kill(launcher, SIGKILL);
    ASSERT_TRUE(shell_.WaitFor("Killed", 5000)) << shell_.Screen();
    holds.Release();
    ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(child); }));
    shell_.Settle();
    EXPECT_EQ(shell_.Screen().find("ran", since), std::string::npos)
        << "the command must not run: " << shell_.Screen().substr(since);
    ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  }
}

// A command that does its own work before it stops (less leaves its screen
// and puts the terminal back): the shell hears of the stopped job only
// once the command has stopped, so nothing the command writes then comes
// after the shell's prompt.
// The command stops only once the test lets it; by then the launcher has
// taken its own share of the Ctrl+Z and waits for the command again.
TEST_F(JobControl, ACommandThatCleansUpBeforeItStopsStopsTheJobAfterwards) {
  Gate gate;
  std::string tag = "cleans-up-" + std::to_string(getpid());
  shell_.Type(LauncherLine("tag " + tag + " slowstop " + gate.Path() +
                           " write \"re\\x61dy\" await " + gate.Path() +
                           " exit 4") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  size_t since = shell_.Screen().size();
  shell_.Type("\x1a");
  ASSERT_TRUE(shell_.WaitFor("cleanup")) << shell_.Screen();
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  EXPECT_NE(ProcessState(launcher), 'T')
      << "the launcher must not stop before its command";
  EXPECT_EQ(shell_.Screen().find("Stopped", since), std::string::npos)
      << shell_.Screen().substr(since);
  // One byte lets the stop go on, the other the command's end after fg.
  gate.Open(2);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  const std::string& screen = shell_.Screen();
  size_t cleanup = screen.find("cleanup", since);
  ASSERT_NE(cleanup, std::string::npos) << screen;
  EXPECT_LT(cleanup, screen.find("Stopped", since))
      << "the job must stop after the command: " << screen.substr(since);
  FgThenAKey(4);
}

// A child that takes a group of its own and reads, without taking the
// terminal: from the background of the launcher's job the kernel stops it.
// The job is in the foreground, so the launcher gives the child's group the
// terminal, as a shell gives it to its foreground job, and nothing stops.
// The same after a Ctrl+Z that reached only the launcher (the child's group
// is not the terminal's): it stopped nothing then, and giving the child the
// terminal later must not let it stop the launcher now. The same where
// another process of the child's leads that group, and where standard error
// or standard output is not the terminal (the terminal is standard input's).
TEST_F(JobControl, AChildOfItsOwnGroupThatReadsGetsTheTerminal) {
  enum class Away { kNothing, kError, kOutput };
  struct Case {
    const char* group;
    bool ctrlZFirst;
    Away away;
    const char* name;
  };
  TempDir dir;
  const std::string output = dir / "output";
  for (const Case& c :
       {Case{"newgroup", false, Away::kNothing, "at once"},
        Case{"newgroup", true, Away::kNothing, "after a Ctrl+Z"},
        Case{"joingroup", false, Away::kNothing, "led by another"},
        Case{"newgroup", false, Away::kError, "standard error to /dev/null"},
        Case{"newgroup", false, Away::kOutput, "standard output to a file"}}) {
    SCOPED_TRACE(c.name);
    size_t since = shell_.Screen().size();
    Gate gate;
    std::string tag =
        "reads-" + std::to_string(getpid()) + "-" + std::to_string(since);
    std::string actions = "tag " + tag + " " + c.group;
    if (c.ctrlZFirst) {
      actions += " write \"re\\x61dy\" await " + gate.Path();
    }
    shell_.Type(LauncherLine(actions + " read 100 exit 4") +
                (c.away == Away::kError    ? " 2>/dev/null"
                 : c.away == Away::kOutput ? " >'" + output + "'"
                                           : "") +
                "\n");
    if (c.ctrlZFirst) {
      ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
      pid_t launcher = shell_.ForegroundGroup();
      kill(-launcher, SIGTSTP);
      // The launcher has taken it, and the child reads only then.
      ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
      gate.Open();
    }
    ASSERT_TRUE(shell_.WaitUntil([&] {
      pid_t holder = shell_.ForegroundGroup();
      std::vector<pid_t> tagged = ProcessesTagged(tag);
      return holder != LauncherOf(tag) &&
             std::find(tagged.begin(), tagged.end(), holder) != tagged.end();
    })) << "the child's group must get the terminal";
    shell_.Type("hello\n");
    if (c.away != Away::kOutput) {
      ASSERT_TRUE(shell_.WaitFor("read:hello")) << shell_.Screen();
      NothingStoppedThenAKey(since, 4);
      continue;
    }
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return FileText(output) ==
                 "read:hello\\x0A\n" + std::string(kPrompt) + "\n" &&
             InPauseMode(shell_.Settings());
    })) << FileText(output);
    EXPECT_EQ(shell_.Screen().find("Stopped", since), std::string::npos)
        << shell_.Screen();
    shell_.Type("k");
    ExpectEndedWith(4);
  }
}

// zsh's suspend, made deterministic: the child joins the launcher's group,
// stops it whole, and once continued takes a group of its own and the
// terminal again. The library stops the launcher as soon as it has the
// child's stop report, and after fg holds that report back until the child
// has moved. Acted on then, the stale report would stop the job again and
// take the child's terminal.
TEST_F(HeldJobControl, AStaleStopReportIsNotActedOnAfterFg) {
  HoldPoints holds("", "TARRY_LATE_STOP=1");
  shell_.Type(holds.ShellPrefix() +
              LauncherLine("foreground suspendjob owner read 100 exit 6") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.Type("fg\n");
  ASSERT_TRUE(shell_.WaitFor("owner:yes")) << shell_.Screen();
  ASSERT_TRUE(HeldAt(holds, "late")) << shell_.Screen();
  pid_t launcher = LauncherOf("suspendjob");
  holds.Release();
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  EXPECT_EQ(shell_.Screen().find("Stopped", since), std::string::npos)
      << shell_.Screen();
  shell_.Type("hello\n");
  ASSERT_TRUE(shell_.WaitFor("read:hello")) << shell_.Screen();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(6);
}

// Without /proc (an empty one in a private mount namespace) the job's state
// still comes from the wait. Ctrl+Z stops the launcher and its child in one
// group; the launcher took the child's stop report just before (the
// library makes sure of it), and after fg the report is stale: one fg is
// enough, the job is not stopped again.
TEST_F(HeldJobControl, WithoutProcCtrlZAndOneFgAreEnough) {
  if (system("unshare -rm --fork sh -c 'mount -t tmpfs none /proc' "
             ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private user and mount namespace to hide /proc in "
                    "(a machine that lets users make them, as CI's does, "
                    "runs this case)";
  }
  Session noProc({"unshare", "-rm", "--fork", "sh", "-c",
                  "mount -t tmpfs none /proc && exec dash -i"});
  ASSERT_TRUE(noProc.WaitFor("$ ")) << noProc.Screen();
  HoldPoints holds("", "TARRY_LATE_STOP=1");
  noProc.Type(holds.ShellPrefix() +
              LauncherLine("write \"re\\x61dy\" read 100 exit 3") + "\n");
  ASSERT_TRUE(noProc.WaitFor("ready")) << noProc.Screen();
  noProc.Type("\x1a");
  ASSERT_TRUE(noProc.WaitFor("Stopped", 5000)) << noProc.Screen();
  size_t since = noProc.Screen().size();
  noProc.Type("fg\n");
  ASSERT_TRUE(noProc.WaitUntil([&] { return holds.Held("late"); }))
      << noProc.Screen();
  holds.Release();
  noProc.Type("x\n");
  ASSERT_TRUE(noProc.WaitFor("read:x")) << noProc.Screen();
  ASSERT_TRUE(noProc.WaitFor(kPrompt)) << noProc.Screen();
  ASSERT_TRUE(noProc.WaitUntil([&] { return InPauseMode(noProc.Settings()); }));
  pid_t job = noProc.ForegroundGroup();
  ASSERT_TRUE(Waiting(job, {"do_epoll_wait"})) << WaitChannel(job);
  EXPECT_EQ(noProc.Screen().find("Stopped", since), std::string::npos)
      << noProc.Screen();
  noProc.Type("k");
  noProc.Type("echo status:$?\n");
  EXPECT_TRUE(noProc.WaitFor("status:3\r\n")) << noProc.Screen();
}

// Stopped and sent to the background just as the pause's settings were to
// go on: held right after its wait for the foreground (looked at again
// with signals blocked, the foreground is gone), or while it read the
// settings to hand back. The launcher waits for fg instead of putting its
// settings on from the background. Also where its caller ignores SIGTTIN:
// there the pause's read from the background fails (EIO) and would end the
// pause, so only that wait can bring the launcher to the foreground.
TEST_F(HeldJobControl, SentToTheBackgroundAsThePauseBeginsItWaitsForFg) {
  for (const char* caller : {"", "env --ignore-signal=TTIN "}) {
    for (const char* at : {"drain:2", "query"}) {
      SCOPED_TRACE(std::string(at) +
                   (*caller != '\0' ? ", " + std::string(caller) : ""));
      HoldPoints holds(at);
      // env first: the library goes into the launcher alone.
      shell_.Type(caller + holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
      ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
      kill(-shell_.ForegroundGroup(), SIGTSTP);
      ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
      Bg();
      holds.Release();
      ASSERT_TRUE(JobStopped()) << shell_.Screen();
      EXPECT_EQ(holds.BackgroundChanges(), 0)
          << "a background launcher must not change the terminal";
      FgThenThePromptOnceAndAKey(3);
    }
  }
}

// Without a command (the usage message) no handler of the pause's is in
// place yet while it waits for the foreground: each wait stops the launcher
// at the default, and only the wait itself can tell that the shell wrote
// over the prompt meanwhile. Started in the background, the launcher waits
// stopped at its query, and fg shows the prompt again; stopped and sent to
// the background once more just after the query (held there), it waits
// again as its settings are to go on, and the next fg shows it again too.
TEST_F(HeldJobControl, WithoutACommandEachWaitForFgShowsThePromptAgain) {
  HoldPoints holds("query");
  shell_.Type(holds.ShellPrefix() + "'" + TheTarget().launcher + "' &\n");
  ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.TypeFg("fg\n", wentToTheBackground_);
  ASSERT_TRUE(HeldAt(holds, "query")) << shell_.Screen();
  EXPECT_EQ(PromptsSince(since), 1u) << shell_.Screen().substr(since);
  kill(-shell_.ForegroundGroup(), SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  Bg();
  holds.Release();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  FgThenThePromptOnceAndAKey(255);
}

// A stop that comes right after the pause has handed the terminal back
// (held there, its signals blocked) must not apply the pause's settings
// again when continued: the launcher ends with the shell's settings.
TEST_F(HeldJobControl, StopRightAfterTheRestoreLeavesTheShellsSettings) {
  HoldPoints holds("restored");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  ASSERT_GT(job, 0);
  shell_.Type("k");
  ASSERT_TRUE(HeldAt(holds, "restored")) << shell_.Screen();
  kill(-job, SIGTSTP);
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  shell_.Type("fg\n");
  ExpectEndedWith(3);
}

// A hangup while the pause's settings go on waits until they are on and
// recorded: then the launcher hands the terminal back and ends.
TEST_F(HeldJobControl, HangupWhileThePauseBeginsStillHandsTheTerminalBack) {
  HoldPoints holds("paused");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  ASSERT_TRUE(HeldAt(holds, "paused")) << shell_.Screen();
  size_t since = shell_.Screen().size();
  kill(-shell_.ForegroundGroup(), SIGHUP);
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("$ ", 5000)) << shell_.Screen();
  EXPECT_NE(shell_.Screen().find("Hangup", since), std::string::npos)
      << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "the terminal must not be left raw";
}

// Ended by TERM just as its pause begins (held after its wait for the
// foreground there), before its settings went on, while another program
// has put the terminal raw: the launcher has nothing to hand back, and
// leaves that program's settings.
TEST_F(HeldJobControl, EndedBeforeItsSettingsWentOnItLeavesTheTerminal) {
  HoldPoints holds("drain:2");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  ASSERT_TRUE(HeldAt(holds, "drain:2")) << shell_.Screen();
  pid_t job = shell_.ForegroundGroup();
  struct termios raw = shell_settings_;
  raw.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  raw.c_iflag &= ~(tcflag_t)IXON;
  shell_.SetSettings(raw);
  size_t since = shell_.Screen().size();
  kill(job, SIGTERM);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(job); }))
      << "the launcher must end";
  EXPECT_TRUE(SameSettings(shell_.Settings(), raw))
      << "the other program's settings must stay";
  shell_.SetSettings(shell_settings_);
  ExpectJobTerminated(job, since);
}

// Another program changes the terminal just as the pause's settings go on
// (held right after they did), and perhaps again during the pause: the
// settings read back then count as the pause's, so what that program made
// of the fields the pause leaves stays (ECHOCTL off), and so does a field
// of the pause's own it changed once more since (echo on, then off).
TEST_F(HeldJobControl, ChangesAsThePauseBeginsAreTheOtherPrograms) {
  struct Case {
    const char* name;
    tcflag_t onWhileHeld;
    tcflag_t offWhileHeld;
    tcflag_t offDuringThePause;
  };
  for (const Case& c : {Case{"-echoctl", 0, ECHOCTL, 0},
                        Case{"echo, then -echo", ECHO, 0, ECHO}}) {
    SCOPED_TRACE(c.name);
    HoldPoints holds("paused");
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    ASSERT_TRUE(HeldAt(holds, "paused")) << shell_.Screen();
    pid_t job = shell_.ForegroundGroup();
    struct termios held = shell_.Settings();
    held.c_lflag = (held.c_lflag | c.onWhileHeld) & ~c.offWhileHeld;
    shell_.SetSettings(held);
    holds.Release();
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    struct termios during = shell_.Settings();
    during.c_lflag &= ~c.offDuringThePause;
    shell_.SetSettings(during);
    shell_.Type("k");
    struct termios expected = shell_settings_;
    expected.c_lflag &= ~(c.offWhileHeld | c.offDuringThePause);
    shell_.Type("echo status:$?\n");
    ASSERT_TRUE(shell_.WaitFor("status:3")) << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), expected));
    shell_.SetSettings(shell_settings_);
  }
}

// Stopped by SIGSTOP and sent to the background just after it read its key
// (held there), or just after its wait for the foreground as it is about to
// hand back (drain:3, found in the foreground a moment before), the
// launcher waits for the foreground before it hands the terminal back: the
// shell's settings come back on fg, not the pause's left behind, and the
// prompt does not go out again.
TEST_F(HeldJobControl, StoppedAndSentAwayAfterTheKeyItHandsBackOnFg) {
  for (const char* at : {"key", "drain:3"}) {
    SCOPED_TRACE(at);
    HoldPoints holds(at);
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    pid_t job = PausedInTheForeground();
    shell_.Type("k");
    ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
    kill(-job, SIGSTOP);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    Bg();
    holds.Release();
    ASSERT_TRUE(JobStopped()) << shell_.Screen();
    EXPECT_EQ(holds.BackgroundChanges(), 0);
    size_t since = shell_.Screen().size();
    shell_.TypeFg("fg\n");
    ExpectEndedWith(3);
    EXPECT_EQ(shell_.Screen().find(kPrompt, since), std::string::npos)
        << shell_.Screen().substr(since);
  }
}

// A stop that comes while TERM ends the launcher (here while it hands the
// terminal back, held there) waits: the handler runs with every signal
// held, so the launcher ends as TERM asked instead of stopping half-way.
TEST_F(HeldJobControl, AStopWhileTheLauncherEndsIsHeldOff) {
  HoldPoints holds("restored");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  size_t since = shell_.Screen().size();
  kill(job, SIGTERM);
  ASSERT_TRUE(HeldAt(holds, "restored")) << shell_.Screen();
  kill(job, SIGTSTP);
  holds.Release();
  ExpectJobTerminated(job, since);
  EXPECT_EQ(shell_.Screen().find("Stopped", since), std::string::npos)
      << shell_.Screen();
}

// A second stop as the pause goes on after the first (Ctrl+Z from outside,
// twice: the second while the handler of the first, continued, is about to
// put itself back, held there) stops the launcher with the shell's settings
// still on the terminal: the pause's go on again only once the handler is
// in place to hand them back.
TEST_F(HeldJobControl, AStopAsThePauseGoesOnAgainFindsTheShellsSettings) {
  HoldPoints holds("back");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  shell_.Type("fg\n");
  ASSERT_TRUE(HeldAt(holds, "back")) << shell_.Screen();
  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "the stopped launcher must leave the shell its settings";
  holds.Release();
  FgThenThePromptOnceAndAKey(3);
}

// The prompt goes out again only once the pause's settings are on, so that
// a key typed as soon as it shows is taken as the pause's one key, unechoed:
// after a stop the pause catches (Ctrl+Z from outside), and after SIGSTOP
// with the shell's settings put back meanwhile. Held as that write returns.
TEST_F(HeldJobControl, ThePromptComesBackOnlyOnceThePausesSettingsAreOn) {
  for (int signal : {SIGTSTP, SIGSTOP}) {
    SCOPED_TRACE(strsignal(signal));
    // The first write is the prompt's own.
    HoldPoints holds("written,written");
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    ASSERT_TRUE(HeldAt(holds, "written")) << shell_.Screen();
    holds.Release();
    pid_t job = PausedInTheForeground();
    kill(-job, signal);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    shell_.SetSettings(shell_settings_);
    shell_.Type("fg\n");
    ASSERT_TRUE(HeldAt(holds, "written")) << shell_.Screen();
    EXPECT_TRUE(InPauseMode(shell_.Settings()))
        << "the prompt must not come back before the pause's settings";
    holds.Release();
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    shell_.Type("k");
    ExpectEndedWith(3);
  }
}

// Stopped at its pause and continued in the background (bg), the launcher
// leaves the terminal to the shell: its settings go on again only in the
// foreground. The library notes every change of the terminal made from the
// background.
TEST_F(HeldJobControl, StoppedPauseContinuedInTheBackgroundLeavesTheTerminal) {
  HoldPoints holds("");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  Bg();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_EQ(holds.BackgroundChanges(), 0)
      << "a background launcher must not change the terminal";
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  FgThenAKey(3);
}

// A child that takes the terminal the moment it starts must not win over
// the launcher's look at who held it. A race, so it runs many times.
TEST_F(JobControl, ChildThatTakesTheTerminalAtOnceStillLeavesThePause) {
  std::string grab = TheTarget().BesideChild("grab_terminal");
  for (int run = 0; run < 40; ++run) {
    shell_.Type("'" + TheTarget().launcher + "' '[" + grab + " 5]'\n");
    ASSERT_TRUE(shell_.WaitFor(kPrompt, 5000))
        << "run " << run << ": " << shell_.Screen();
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return InPauseMode(shell_.Settings());
    })) << "run "
        << run;
    shell_.Type("k");
    shell_.Type("echo status:$?\n");
    ASSERT_TRUE(shell_.WaitFor("status:5\r\n")) << "run " << run;
  }
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
}

// Paused in the background while an editor has the terminal raw: the
// launcher waits stopped and reads the settings only in the foreground, so
// it hands back the shell's, not the editor's. Where its caller ignores
// SIGTTOU it reads them in the background, at once, and takes them anew on
// fg, as the terminal has them then.
TEST_F(JobControl, BackgroundPauseKeepsNoOtherProgramsSettings) {
  for (const char* caller : {"", "env --ignore-signal=TTOU "}) {
    SCOPED_TRACE(*caller != '\0' ? caller : "SIGTTOU at its default");
    PauseInTheBackgroundWhileAnEditorRuns(caller);
  }
}

// Ended by TERM (and CONT, as bash's kill %1 sends them) in the background
// while another program has the terminal: that program's settings stay.
TEST_F(JobControl, BackgroundLauncherEndedLeavesAnotherProgramsSettings) {
  pid_t launcher = StartInBackground("exit 4");
  // At its pause it stops, as a background program that needs the terminal.
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  Gate editor;
  shell_.Type("'" + TheTarget().child + "' holdraw " + editor.Path() + "\n");
  ASSERT_TRUE(shell_.WaitUntil(
      [&] { return (shell_.Settings().c_lflag & ICANON) == 0; }));
  struct termios raw = shell_.Settings();
  ASSERT_GT(launcher, 0);
  size_t since = shell_.Screen().size();
  kill(launcher, SIGTERM);
  kill(launcher, SIGCONT);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(launcher); }))
      << "the launcher must end";
  EXPECT_TRUE(SameSettings(shell_.Settings(), raw))
      << "the editor's raw settings must stay while it runs";
  editor.Open();
  ExpectJobTerminated(launcher, since);
}

// Stopped by SIGSTOP, which it cannot see, the launcher still counts its
// pause's settings as applied. Settings made since by someone else (here
// the shell's own, but with IXON off as in the pause) are theirs when TERM
// and CONT end it while another program runs in the foreground: they differ
// from the pause's in one field only.
TEST_F(JobControl, EndedWhileStoppedLeavesSettingsThatDifferInOneField) {
  pid_t job = StoppedAtThePause(SIGSTOP);
  Gate other;
  shell_.Type("stty icanon echo isig iexten -ixon; echo set''done; '" +
              TheTarget().child + "' await " + other.Path() + "\n");
  ASSERT_TRUE(shell_.WaitFor("setdone\r\n")) << shell_.Screen();
  struct termios made = shell_.Settings();
  kill(job, SIGTERM);
  kill(job, SIGCONT);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(job); }))
      << "the launcher must end";
  EXPECT_TRUE(SameSettings(shell_.Settings(), made))
      << "the launcher must not put its settings over another's";
  other.Open();
  ASSERT_TRUE(shell_.WaitFor("$ ", 5000)) << shell_.Screen();
  shell_.Type("stty ixon\n");
}

// A launcher stopped at its pause handed the terminal back. A second one
// pauses meanwhile, with the very same settings; ending the first must not
// take the second's pause away.
TEST_F(JobControl, AStoppedLauncherEndedLeavesAnotherLaunchersPause) {
  pid_t first = StoppedAtThePause(SIGTSTP);
  shell_.Type(LauncherLine("exit 5") + "\n");
  PausedInTheForeground();
  kill(first, SIGTERM);
  kill(first, SIGCONT);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(first); }))
      << "the first launcher must end";
  EXPECT_TRUE(InPauseMode(shell_.Settings()))
      << "the second launcher's pause must stay";
  shell_.Type("k");
  ExpectEndedWith(5);
}

// Stopped at its pause, then TERM and CONT (bash's kill %1): the launcher
// ends, instead of stopping again for the terminal it may not change.
TEST_F(JobControl, StoppedAtThePauseEndsOnTermThenCont) {
  pid_t job = StoppedAtThePause(SIGTSTP);
  size_t since = shell_.Screen().size();
  kill(-job, SIGTERM);
  kill(-job, SIGCONT);
  ExpectJobTerminated(job, since);
}

// Stopped with its command by Ctrl+Z, then TERM and CONT (bash's kill %1):
// the launcher ends by TERM at once, as its command does, with no pause.
TEST_F(JobControl, StoppedDuringTheCommandEndsOnTermThenCont) {
  Gate gate;
  shell_.Type(
      LauncherLine("write \"re\\x61dy\" await " + gate.Path() + " exit 2") +
      "\n");
  pid_t job = 0;
  ASSERT_TRUE(CtrlZWhenReady(&job)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  kill(-job, SIGTERM);
  kill(-job, SIGCONT);
  ExpectJobTerminated(job, since);
  EXPECT_EQ(PromptsSince(since), 0u) << shell_.Screen().substr(since);
}

// A signal that would end the launcher, sent to it alone while its command
// runs (kill PID, a supervisor's TERM, an editor's stop button): the
// command gets it too, and the launcher, once the command has ended, hands
// the terminal back and ends by the same signal, without the pause. Here
// the command holds the terminal raw, as an editor does; the settings of
// the start come back. Also after a stop and fg, where the command holds
// the terminal for a group of its own, and where standard error is not the
// terminal (the settings are standard input's).
TEST_F(JobControl, ASignalToTheLauncherAloneEndsItsCommandToo) {
  struct Case {
    int signal;
    const char* before;
    const char* redirect;
    const char* reported;
  };
  for (const Case& c :
       {Case{SIGTERM, "", "", "Terminated"}, Case{SIGHUP, "", "", "Hangup"},
        Case{SIGTERM, "stop", "", "Terminated"},
        Case{SIGTERM, "foreground", "", "Terminated"},
        // dash's own standard error is the command's meanwhile: it says
        // nothing of the signal.
        Case{SIGTERM, "", " 2>/dev/null", ""}}) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", " + c.before + ", " +
                 c.redirect);
    std::string tag = "alone-" + std::to_string(getpid()) + "-" +
                      std::to_string(shell_.Screen().size());
    bool stoppedBefore = std::string(c.before) == "stop";
    // The gate stays shut: the command ends by the signal only.
    Gate gate;
    shell_.Type(LauncherLine("tag " + tag + " " + c.before + " holdraw " +
                             gate.Path() + " exit 2") +
                c.redirect + "\n");
    if (stoppedBefore) {
      ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
      shell_.TypeFg("fg\n");
    }
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return (shell_.Settings().c_lflag & ICANON) == 0;
    })) << "the command must hold the terminal raw: "
        << shell_.Screen();
    pid_t launcher = LauncherOf(tag);
    ASSERT_GT(launcher, 0);
    size_t since = shell_.Screen().size();
    kill(launcher, c.signal);
    ASSERT_TRUE(shell_.WaitFor(c.reported, 5000)) << shell_.Screen();
    EXPECT_TRUE(shell_.WaitUntil([&] { return ProcessesTagged(tag).empty(); }))
        << "the command must end with the launcher";
    shell_.Type("echo st''atus:$?\n");
    EXPECT_TRUE(shell_.WaitFor("status:" + std::to_string(128 + c.signal)))
        << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
    EXPECT_EQ(PromptsSince(since), 0u) << shell_.Screen().substr(since);
  }
}

// A command that survives the signal passed on to it runs on, and the
// launcher with it; once it has ended, the launcher ends by that signal,
// without the pause: whoever sent it asked the job to end.
TEST_F(JobControl, ASignalTheCommandSurvivesEndsTheLauncherAfterIt) {
  std::string tag = "survives-" + std::to_string(getpid());
  shell_.Type(LauncherLine("tag " + tag + " ignore " + std::to_string(SIGTERM) +
                           " write \"re\\x61dy\" read 100 exit 4") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  size_t since = shell_.Screen().size();
  kill(launcher, SIGTERM);
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  shell_.Type("last\n");
  ASSERT_TRUE(shell_.WaitFor("read:last")) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitFor("Terminated", 5000)) << shell_.Screen();
  EXPECT_EQ(PromptsSince(since), 0u) << shell_.Screen().substr(since);
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
}

// Killed outright (SIGKILL, which no program can catch), the launcher
// leaves no one to look after its command: the command gets SIGHUP, as
// from a closed terminal, and ends, also where the caller ignores another
// signal (TERM). Under a caller that ignores SIGHUP (nohup) it lives on,
// also where it has put SIGHUP back to its default for itself.
TEST_F(JobControl, KilledOutrightItsCommandGetsAHangup) {
  struct Case {
    const char* callerIgnores;  // by its name for trap, or ""
    const char* commandFirst;   // the command's first actions
    bool livesOn;
  };
  int tags = 0;
  for (const Case& c :
       {Case{"", "", false}, Case{"HUP", "", true}, Case{"TERM", "", false},
        Case{"HUP", "default 1 ", true}}) {
    SCOPED_TRACE(std::string("caller ignores ") + c.callerIgnores +
                 ", command: " + c.commandFirst);
    std::string tag =
        "orphaned-" + std::to_string(getpid()) + "-" + std::to_string(++tags);
    Gate gate;
    std::string line =
        LauncherLine("tag " + tag + " " + c.commandFirst +
                     "write \"re\\x61dy\" await " + gate.Path() + " exit 2");
    shell_.Type((*c.callerIgnores != '\0'
                     ? std::string("(trap '' ") + c.callerIgnores + "; exec " +
                           line + ")"
                     : line) +
                "\n");
    ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
    pid_t launcher = -1;
    pid_t command = -1;
    for (pid_t pid : ProcessesTagged(tag)) {
      pid_t parent = ProcessParent(pid);
      for (pid_t other : ProcessesTagged(tag)) {
        if (other == parent) {
          launcher = parent;
          command = pid;
        }
      }
    }
    ASSERT_GT(command, 0);
    kill(launcher, SIGKILL);
    ASSERT_TRUE(shell_.WaitFor("Killed", 5000)) << shell_.Screen();
    if (c.livesOn) {
      // The hang-up went out as the launcher ended: once nothing is on its
      // way to the command and it sleeps again, it has outlived it.
      EXPECT_TRUE(shell_.WaitUntil([&] {
        return Ended(command) ||
               (!SignalOnItsWay(command) && !WaitChannel(command).empty());
      }));
      EXPECT_FALSE(Ended(command)) << "the command must live on";
      kill(command, SIGKILL);
    } else {
      EXPECT_TRUE(shell_.WaitUntil([&] {
        return ProcessesTagged(tag).empty();
      })) << "the command must end";
    }
    ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  }
}

// Ctrl+C reaches the whole job from the terminal and ends the launcher at
// once, without the pause, as ever; a command that survives it (it handles
// or ignores SIGINT, as an interpreter's prompt does) gets SIGHUP as the
// launcher ends, and ends too, also where it ignores SIGTERM. Such a command
// often has the terminal in a mode of its own (line editing: no line input,
// no echo): it gets the settings of before it back, as after any command
// killed by a signal, where the shell would not put them back (dash does
// not). One that ignores SIGHUP too (nohup's) lives on: the launcher does
// not wait for it.
TEST_F(JobControl, CtrlCEndsTheLauncherAtOnceAndACommandThatSurvivesIt) {
  struct Case {
    int alsoIgnored;
    bool endsByTheHangup;
  };
  for (const Case& c :
       {Case{0, true}, Case{SIGTERM, true}, Case{SIGHUP, false}}) {
    SCOPED_TRACE(c.alsoIgnored == 0
                     ? "SIGINT ignored"
                     : std::string("SIGINT and ") + strsignal(c.alsoIgnored) +
                           " ignored");
    std::string tag = "ctrl-c-" + std::to_string(getpid()) + "-" +
                      std::to_string(c.alsoIgnored);
    Gate gate;
    std::string ignored = " ignore " + std::to_string(SIGINT);
    if (c.alsoIgnored != 0) {
      ignored += " ignore " + std::to_string(c.alsoIgnored);
    }
    // A mode of its own only where the command ends with the launcher: one
    // that lives on keeps the terminal as it chose.
    shell_.Type(LauncherLine("tag " + tag + ignored +
                             (c.endsByTheHangup ? " tty cbreak" : "") +
                             " write \"re\\x61dy\" await " + gate.Path() +
                             " exit 2") +
                "\n");
    ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
    pid_t launcher = LauncherOf(tag);
    ASSERT_GT(launcher, 0);
    size_t since = shell_.Screen().size();
    shell_.Type("\x03");
    if (c.endsByTheHangup) {
      ASSERT_TRUE(shell_.WaitUntil([&] {
        return ProcessesTagged(tag).empty();
      })) << "the launcher and its command must end: "
          << shell_.Screen();
    } else {
      // The gate is still shut: the command runs on.
      ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(launcher); }))
          << "the launcher must end at once: " << shell_.Screen();
      EXPECT_FALSE(ProcessesTagged(tag).empty()) << "the command lives on";
    }
    shell_.Type("echo status:$?\n");
    EXPECT_TRUE(shell_.WaitFor("status:" + std::to_string(128 + SIGINT)))
        << shell_.Screen();
    EXPECT_EQ(PromptsSince(since), 0u);
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
    gate.Open();
    EXPECT_TRUE(shell_.WaitUntil([&] { return ProcessesTagged(tag).empty(); }));
  }
}

// A command that handles Ctrl+C (an interpreter's prompt) gets it once,
// from the terminal: the launcher, which ends at once, does not send it
// again. This one ignores SIGHUP too, so it outlives the launcher and tells
// of every SIGINT it got.
TEST_F(JobControl, ACommandThatHandlesCtrlCGetsItOnce) {
  std::string tag = "ctrl-c-once-" + std::to_string(getpid());
  Gate gate;
  shell_.Type(LauncherLine("tag " + tag + " catch " + std::to_string(SIGINT) +
                           " ignore " + std::to_string(SIGHUP) +
                           " write \"re\\x61dy\" await " + gate.Path() +
                           " exit 2") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  pid_t command = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    command = ProcessParent(pid) == launcher ? pid : command;
  }
  ASSERT_GT(command, 0);
  size_t since = shell_.Screen().size();
  shell_.Type("\x03");
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(launcher); }))
      << shell_.Screen();
  // Whatever the launcher sent went out before it ended: once nothing is on
  // its way to the command and it sleeps again, it has told of all of it.
  ASSERT_TRUE(shell_.WaitUntil([&] {
    return !SignalOnItsWay(command) && !WaitChannel(command).empty();
  }));
  shell_.Settle();
  const std::string told = shell_.Screen().substr(since);
  const std::string caught = "caught:" + std::to_string(SIGINT);
  size_t first = told.find(caught);
  EXPECT_NE(first, std::string::npos) << told;
  EXPECT_EQ(told.find(caught, first + 1), std::string::npos)
      << "SIGINT must come once: " << told;
  kill(command, SIGKILL);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(command); }));
}

// Ctrl+Z stops the command and the launcher with it; fg continues the job's
// group, the command with it, and the command sees that one continue, no
// second one from the launcher (an editor takes a continue without a stop
// of its own for a SIGSTOP's, and redraws in the middle of its resume).
TEST_F(JobControl, FgContinuesTheCommandOnce) {
  std::string tag = "conts-" + std::to_string(getpid());
  Gate gate;
  shell_.Type(LauncherLine("tag " + tag +
                           " countcont write \"re\\x61dy\" await " +
                           gate.Path() + " conts exit 4") +
              "\n");
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  shell_.Type("\x1a");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  shell_.TypeFg("fg\n", false);
  // Back in its wait, the launcher has done all it does on the continue.
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  gate.Open();
  EXPECT_TRUE(shell_.WaitFor("conts:1\r\n")) << shell_.Screen();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(4);
}

// A SIGCONT that follows no stop changes nothing: the prompt is not shown
// again, and the pause takes its key as before.
TEST_F(JobControl, AContinueAloneChangesNothing) {
  shell_.Type(LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  size_t since = shell_.Screen().size();
  for (int i = 0; i < 3; ++i) {
    kill(job, SIGCONT);
  }
  shell_.Type("k");
  ExpectEndedWith(3);
  EXPECT_EQ(shell_.Screen().find(kPrompt, since), std::string::npos)
      << shell_.Screen().substr(since);
}

// With standard input a pipe, the pause is a read of the pipe, and nothing
// of the terminal is the pause's: stopped there by Ctrl+Z and continued by
// fg, the launcher writes nothing again, as any program that reads a pipe,
// and the byte that comes ends it. Standard output and standard error are
// the terminal, as ever.
TEST_F(JobControl, WithAPipeAsInputAStopAtThePauseShowsNothingAgain) {
  Gate gate;
  std::string tag = "piped-" + std::to_string(getpid());
  shell_.Type("'" + TheTarget().child + "' await " + gate.Path() +
              " write x | " + LauncherLine("tag " + tag + " exit 3") + "\n");
  ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  auto readingThePipe = [&] {
    return Waiting(launcher, {"anon_pipe_read", "pipe_read", "pipe_wait"});
  };
  ASSERT_TRUE(readingThePipe()) << WaitChannel(launcher);
  shell_.Type("\x1a");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.Type("fg\n");
  ASSERT_TRUE(readingThePipe()) << WaitChannel(launcher);
  EXPECT_EQ(PromptsSince(since), 0u) << shell_.Screen().substr(since);
  gate.Open();
  ExpectEndedWith(3);
}

// A signal its caller blocks stays blocked while the command runs (the
// launcher holds the terminal's stops off on top of the caller's mask, not
// in its place): TERM then waits, and the job ends with the command; at the
// pause TERM is still pending, as the caller had it. One its caller ignores
// (nohup's HUP) stays ignored: it is neither passed on nor taken for a
// request to end the job.
TEST_F(JobControl, ASignalTheCallerBlocksStaysBlockedDuringTheCommand) {
  struct Case {
    const char* caller;
    int signal;
  };
  for (const Case& c : {Case{"block", SIGTERM}, Case{"ignore", SIGHUP}}) {
    SCOPED_TRACE(c.caller);
    shell_.Type("'" + TheTarget().child + "' " + c.caller + " " +
                std::to_string(c.signal) + " exec " +
                LauncherLine("write \"re\\x61dy\" read 100 exit 4") + "\n");
    ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
    pid_t launcher = shell_.ForegroundGroup();
    kill(launcher, c.signal);
    // The launcher's wait takes it before the command ends.
    ASSERT_TRUE(shell_.WaitUntil([&] { return !SentSignalPending(launcher); }));
    // The command goes on past the signal, and ends by itself.
    shell_.Type("go\n");
    ASSERT_TRUE(shell_.WaitFor("read:go")) << shell_.Screen();
    PausedInTheForeground();
    // QEMU's user-mode emulator keeps a signal its program blocks in a queue
    // of its own, which /proc does not show.
    if (c.signal == SIGTERM && !TheTarget().emulated) {
      EXPECT_TRUE(SignalPending(launcher)) << "TERM must still be pending";
    }
    shell_.Type("k");
    ExpectEndedWith(4);
  }
}

// A command of the launcher's group that stops again as soon as fg has
// continued it, before the launcher looks whether it needs a continue of
// its own (held there until the command has stopped again): that stop is
// followed, the job stops again, and the next fg continues both.
TEST_F(HeldJobControl, ACommandThatStopsAgainBeforeTheLauncherLooksIsFollowed) {
  std::string tag = "restop-" + std::to_string(getpid());
  HoldPoints holds("peek");
  shell_.Type(
      holds.ShellPrefix() +
      LauncherLine("tag " + tag + " stop stop write \"\\x61gain\" exit 3") +
      "\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  pid_t child = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    child = ProcessParent(pid) == launcher ? pid : child;
  }
  ASSERT_GT(child, 0);
  size_t since = shell_.Screen().size();
  shell_.TypeFg("fg\n", false);
  ASSERT_TRUE(HeldAt(holds, "peek")) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil([&] { return ProcessState(child) == 'T'; }))
      << "the command must stop again";
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000))
      << "the second stop must stop the job: " << shell_.Screen().substr(since);
  EXPECT_EQ(shell_.Screen().find("again", since), std::string::npos)
      << "the command must not go on past its second stop";
  shell_.TypeFg("fg\n", false);
  ASSERT_TRUE(shell_.WaitFor("again", 5000)) << shell_.Screen();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(3);
}

// A command in a group of its own that stops again right after fg
// continued it (here 20 ms later: how soon is what the case is about)
// stops the job again, and the next fg continues it again: the launcher
// follows each stop, however soon, and continues the command each time
// (the shell continues only the launcher's group).
TEST_F(JobControl, ACommandThatStopsAgainAtOnceIsFollowedEachTime) {
  shell_.Type(
      LauncherLine("newgroup stop sleep 20 stop write \"\\x61gain\" exit 5") +
      "\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  // The second fg comes as soon as the shell sees the job stopped again.
  shell_.TypeFg("fg; fg\n");
  ASSERT_TRUE(shell_.WaitFor("again", 5000))
      << "the command must be continued after its second stop: "
      << shell_.Screen().substr(since);
  // Each fg names the job it continues: the second found the job stopped.
  const std::string named = "sleep 20 stop";
  size_t first = shell_.Screen().find(named, since);
  ASSERT_NE(first, std::string::npos) << shell_.Screen().substr(since);
  EXPECT_NE(shell_.Screen().find(named, first + 1), std::string::npos)
      << "the second stop must stop the job: " << shell_.Screen().substr(since);
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(5);
}

// A command stopped by SIGTTIN or SIGTTOU that no read or change of the
// terminal from the background brought (one sent to it, kill -TTIN, or
// raised by itself), where it holds the terminal or shares the launcher's
// group: it asked for no terminal, so nothing hands it one and lets it go
// on. The job stops, and the shell names the command's stop; fg continues
// it, and it ends.
TEST_F(JobControl, ATtinOrTtouThatNoReadBroughtStopsTheJob) {
  for (const char* group : {"", "foreground "}) {
    for (int signal : {SIGTTIN, SIGTTOU}) {
      SCOPED_TRACE(std::string(group[0] != '\0' ? "holding the terminal, "
                                                : "in the launcher's group, ") +
                   strsignal(signal));
      shell_.Type(
          LauncherLine(std::string(group) + "kill " + std::to_string(signal)) +
          "\n");
      ASSERT_TRUE(shell_.WaitFor(strsignal(signal), 5000)) << shell_.Screen();
      // The child, continued, ends at once with 1 (its action ends by the
      // signal only where the signal ends it).
      FgThenAKey(1);
    }
  }
}

// A terminal stop sent to the job whose command ignores it stops nothing:
// the launcher stops only through its command, whichever of the three.
TEST_F(JobControl, ATerminalStopTheCommandIgnoresStopsNothing) {
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    IgnoredStopStopsNothing(signal, false);
  }
}

// The same after the job was stopped once and continued with fg.
TEST_F(JobControl, ATerminalStopTheCommandIgnoresStopsNothingAfterAStop) {
  if (TheTarget().emulated) {
    GTEST_SKIP() << "QEMU's user-mode emulator keeps a stop signal sent while "
                    "the launcher holds it blocked, once the launcher has "
                    "stopped, and delivers it at the pause (status 148) "
                    "instead of letting sigtimedwait take it (the native "
                    "and static builds run this case)";
  }
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    IgnoredStopStopsNothing(signal, true);
  }
}

// Where its caller ignores SIGTTOU the launcher may change the terminal from
// the background, but it hands settings back only once after each time it
// applied its own. Stopped at its pause, then sent to the background while
// an editor has the terminal raw, its read stops it again there: the
// editor's settings stay.
TEST_F(JobControl, WithTtouIgnoredASecondStopInTheBackgroundLeavesTheTerminal) {
  shell_.Type("(trap '' TTOU; exec " + LauncherLine("exit 3") + ")\n");
  pid_t job = PausedInTheForeground();
  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  ASSERT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  struct termios editor = shell_settings_;
  editor.c_lflag &= ~(ICANON | ECHO);
  shell_.SetSettings(editor);
  Bg();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), editor))
      << "the editor's settings must stay";
  shell_.SetSettings(shell_settings_);
  ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
  shell_.Type("k");
  ExpectEndedWith(3);
}

// SIGSTOP cannot be caught: whoever put the shell's settings back while the
// launcher was stopped, the continue in the foreground applies the pause's
// again, so one key ends it unechoed.
TEST_F(JobControl, AnyContinueInTheForegroundAppliesThePauseAgain) {
  StoppedAtThePause(SIGSTOP);
  // What bash does when a job stops: its own settings back.
  shell_.SetSettings(shell_settings_);
  // The shell wrote over the prompt: fg shows it again.
  FgThenThePromptOnceAndAKey(3);
}

// SIGSTOP cannot be caught, so the pause's settings stay on while the
// launcher is stopped; someone changes one field meanwhile: turns echo back
// on (to see what they type), or sets another kill character, which the
// pause leaves alone. The continue applies the pause again, with that
// change, and its end hands back the user's settings: each field that still
// held the pause's value goes back, not the pause's raw mode left behind,
// and the kill character stays as made.
TEST_F(JobControl, AFieldChangedWhileStoppedBySigstopLeavesTheRestToHandBack) {
  const struct termios before = shell_settings_;
  for (bool echo : {true, false}) {
    SCOPED_TRACE(echo ? "echo on" : "another kill character");
    StoppedAtThePause(SIGSTOP);
    struct termios made = shell_.Settings();
    ASSERT_TRUE(InPauseMode(made));
    if (echo) {
      made.c_lflag |= ECHO;
    } else {
      made.c_cc[VKILL] = 'K' & 0x1f;
      shell_settings_.c_cc[VKILL] = made.c_cc[VKILL];
    }
    shell_.SetSettings(made);
    FgThenThePromptOnceAndAKey(3);
    shell_settings_ = before;
    shell_.SetSettings(before);
  }
}

// Continued in the background (bg), the launcher leaves the terminal alone
// and takes nothing from it: what another job had there meanwhile (here the
// pause's settings with a VTIME of 5) is not taken for the user's. Put back
// to the pause's own before fg, they give way to the user's at the end.
TEST_F(JobControl, SettingsSeenFromTheBackgroundAreNotTakenForTheUsers) {
  StoppedAtThePause(SIGSTOP);
  struct termios pause = shell_.Settings();
  ASSERT_TRUE(InPauseMode(pause));
  struct termios other = pause;
  other.c_cc[VTIME] = 5;
  shell_.SetSettings(other);
  size_t since = shell_.Screen().size();
  Bg();
  // Stopped again to wait for fg: it has taken the continue.
  ASSERT_TRUE(ShellSays("Stopped (tty output)", since)) << shell_.Screen();
  shell_.SetSettings(pause);
  FgThenThePromptOnceAndAKey(3);
}

// Stopped by SIGSTOP at the pause, which leaves its settings on (dash
// keeps them), then continued in the background (kill -CONT while the shell
// holds the terminal): the launcher stops again at once to wait for fg, as
// after a stop it caught, on a change request (SIGTTOU), not on a read that
// only a key typed at the shell would bring. Meanwhile someone sets another
// kill character. fg brings the pause back, its prompt once, and its end
// hands back the user's settings with that change, not the raw mode that
// was left on.
TEST_F(JobControl, ContinuedInTheBackgroundAfterSigstopItWaitsStopped) {
  pid_t job = StoppedAtThePause(SIGSTOP);
  size_t since = shell_.Screen().size();
  kill(-job, SIGCONT);
  wentToTheBackground_ = true;
  ASSERT_TRUE(ShellSays("Stopped (tty output)", since)) << shell_.Screen();
  const struct termios before = shell_settings_;
  struct termios made = shell_.Settings();
  ASSERT_TRUE(InPauseMode(made));
  made.c_cc[VKILL] = 'K' & 0x1f;
  shell_.SetSettings(made);
  shell_settings_.c_cc[VKILL] = made.c_cc[VKILL];
  FgThenThePromptOnceAndAKey(3);
  shell_settings_ = before;
  shell_.SetSettings(before);
}

// Stopped by SIGSTOP with its settings on (dash leaves them), sent to the
// background, where it stops again at once without a way to hand back,
// then fg: the settings found are still the pause's, and once the key is
// read the shell's come back all the same.
TEST_F(JobControl, StoppedThenBgThenFgStillHandsBackAtTheEnd) {
  pid_t job = StoppedAtThePause(SIGSTOP);
  size_t since = shell_.Screen().size();
  Bg();
  // dash names the stop for a change request from the background apart.
  ASSERT_TRUE(ShellSays("Stopped (tty output)")) << shell_.Screen();
  EXPECT_EQ(PromptsSince(since), 0u)
      << "continued in the background, it must not write over the shell: "
      << shell_.Screen().substr(since);
  since = shell_.Screen().size();
  ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  EXPECT_EQ(PromptsSince(since), 1u) << shell_.Screen().substr(since);
  shell_.Type("k");
  ExpectEndedWith(3);
}

// Settings the user makes while the launcher is stopped at its pause (here
// IXON off, a field the pause changes too) are the ones handed back at its
// end, not those of before the stop. So are settings that are the pause's
// own but for one field (flow control kept on, output processing off, two
// stop bits), as a program may leave the terminal: on fg they are the
// user's, not the pause's still in force.
TEST_F(JobControl, SettingsMadeWhileStoppedAreTheOnesHandedBack) {
  struct Case {
    const char* stty;
    tcflag_t ixon;
  };
  for (const Case& c :
       {Case{"-ixon", 0},
        Case{"-icanon -echo -isig -iexten min 1 time 0", IXON},
        Case{"-icanon -echo -isig -iexten -ixon min 1 time 0 -opost", 0},
        Case{"-icanon -echo -isig -iexten -ixon min 1 time 0 cstopb", 0}}) {
    SCOPED_TRACE(c.stty);
    pid_t job = StoppedAtThePause(SIGTSTP);
    shell_.Type(std::string("stty ") + c.stty + "; echo set''done\n");
    // Without output processing no carriage return goes with the newline.
    ASSERT_TRUE(shell_.WaitFor("setdone")) << shell_.Screen();
    struct termios made = shell_.Settings();
    ASSERT_EQ(made.c_iflag & IXON, c.ixon);
    ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    shell_.Type("k");
    shell_.Type("echo status:$?\n");
    EXPECT_TRUE(shell_.WaitFor("status:3")) << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), made))
        << "the settings must stay as the user made them";
    shell_.SetSettings(shell_settings_);
  }
}

// A child that stops while it holds the terminal (bash's suspend) stops the
// launcher too, with the terminal back for the shell; fg continues both and
// hands the child its terminal again. The launcher stops as for Ctrl+Z,
// which the shell names plainly "Stopped" (SIGSTOP's own would be "Stopped
// (signal)"). The same where another process of the child's leads the
// group that the child is in, as the first command of a pipeline leads it.
TEST_F(JobControl, ChildThatStopsStopsTheLauncherAndFgContinuesBoth) {
  for (const char* group : {"foreground", "joingroup take"}) {
    SCOPED_TRACE(group);
    shell_.Type(LauncherLine(std::string(group) + " stop owner exit 7") + "\n");
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000))
        << "the shell must see its job stopped: " << shell_.Screen();
    ASSERT_TRUE(shell_.WaitFor("\r\n")) << shell_.Screen();
    size_t named = shell_.Screen().rfind("Stopped");
    EXPECT_EQ(shell_.Screen().substr(named, 9), "Stopped  ")
        << "a stop of its own, as for Ctrl+Z: "
        << shell_.Screen().substr(named);
    shell_.Type("echo back\n");
    ASSERT_TRUE(shell_.WaitFor("back\r\n")) << "the shell has its terminal";
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
    shell_.Type("fg\n");
    ASSERT_TRUE(shell_.WaitFor("owner:yes")) << shell_.Screen();
    pid_t job = PausedInTheForeground();
    // Its continues still reach its pause: stopped where it cannot see it,
    // and the shell's settings put back, fg applies the pause again.
    kill(-job, SIGSTOP);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    shell_.SetSettings(shell_settings_);
    ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
    shell_.Type("k");
    ExpectEndedWith(7);
  }
}

// Run by a script (sh -c), whose shell does no job control, the launcher
// stops with a child that held the terminal, and nobody takes the
// terminal back: the script only waits. So the launcher's group, where the
// script runs, gets it back from the child's, and Ctrl+Z there stops the
// script too, which the user's shell sees; fg continues all of it, and the
// child has its terminal again. The same where another process of the
// child's leads the child's group.
TEST_F(JobControl, RunByAScriptAStoppedJobLeavesTheTerminalToTheScript) {
  for (const char* group : {"foreground", "joingroup take"}) {
    SCOPED_TRACE(group);
    std::string tag = "script-" + std::to_string(getpid()) + "-" +
                      std::to_string(shell_.Screen().size());
    shell_.Type(
        "sh -c \"" +
        LauncherLine("tag " + tag + " " + group + " stop owner exit 7") +
        "; exit \\$?\"\n");
    // The script, whose command line names the tag too, and the launcher
    // it runs.
    pid_t script = -1;
    pid_t launcher = -1;
    ASSERT_TRUE(shell_.WaitUntil([&] {
      script = LauncherOf(tag);
      for (pid_t pid : ProcessesTagged(tag)) {
        launcher = ProcessParent(pid) == script ? pid : launcher;
      }
      return launcher > 0 && ProcessState(launcher) == 'T';
    })) << "the launcher must stop: "
        << shell_.Screen();
    EXPECT_EQ(shell_.ForegroundGroup(), script);
    shell_.Type("\x1a");
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    shell_.Type("fg\n");
    ASSERT_TRUE(shell_.WaitFor("owner:yes")) << shell_.Screen();
    // Paused: the group in the foreground is the script's.
    ASSERT_TRUE(shell_.WaitFor(kPrompt)) << shell_.Screen();
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return InPauseMode(shell_.Settings());
    })) << shell_.Screen();
    ASSERT_TRUE(WaitingForAKey(launcher)) << WaitChannel(launcher);
    shell_.Type("k");
    ExpectEndedWith(7);
  }
}

// Sent to the background with bg and stopped again there (by SIGSTOP, with
// the shell holding the terminal), a child that had the terminal still
// gets it back on fg.
TEST_F(JobControl, AChildStoppedAgainInTheBackgroundGetsItsTerminalOnFg) {
  shell_.Type(LauncherLine("foreground stop stop owner exit 7") + "\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  Bg();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  shell_.TypeFg("fg\n", wentToTheBackground_);
  ASSERT_TRUE(shell_.WaitFor("owner:")) << shell_.Screen();
  EXPECT_TRUE(shell_.WaitFor("yes")) << shell_.Screen();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(7);
}

// Ctrl+Z stops the whole of the child's group, a process it started too;
// fg continues the whole group, not the child alone.
TEST_F(JobControl, FgContinuesEveryProcessInTheChildsGroup) {
  Gate gate;
  shell_.Type(LauncherLine("foreground linger " + gate.Path() +
                           " write \"re\\x61dy\" await " + gate.Path() +
                           " exit 7") +
              "\n");
  pid_t childGroup = 0;
  ASSERT_TRUE(CtrlZWhenReady(&childGroup)) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil(
      [&] { return StatesOfOthersInGroup(childGroup) == "T"; }, 5000))
      << StatesOfOthersInGroup(childGroup);
  shell_.Type("fg\n");
  EXPECT_TRUE(shell_.WaitUntil(
      [&] { return StatesOfOthersInGroup(childGroup) == "S"; }, 1000))
      << "left stopped: " << StatesOfOthersInGroup(childGroup);
  // Both the child and the process it left behind go on.
  gate.Open(2);
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(7);
  kill(-childGroup, SIGKILL);
}

// While the job is stopped, something else ends the command (kill -9 of its
// pid) or continues it alone (kill -CONT of its pid): fg continues the
// launcher, which goes on from there. The end is the job's, and its status
// the pause's; continued alone, the command left the rest of its group
// stopped (here a process of its own group), and fg continues that too.
TEST_F(JobControl, ACommandKilledOrContinuedWhileTheJobIsStoppedGoesOnOnFg) {
  struct Case {
    int signal;
    const char* group;
    int status;
  };
  for (const Case& c : {Case{SIGKILL, "", 128 + SIGKILL},
                        Case{SIGCONT, " foreground linger", 2}}) {
    SCOPED_TRACE(strsignal(c.signal));
    Gate gate;
    std::string tag = "killed-stopped-" + std::to_string(getpid()) + "-" +
                      std::to_string(c.signal);
    bool ownGroup = c.group[0] != '\0';
    shell_.Type(LauncherLine("tag " + tag + c.group +
                             (ownGroup ? " " + gate.Path() : "") +
                             " write \"re\\x61dy\" await " + gate.Path() +
                             " exit 2") +
                "\n");
    pid_t group = 0;
    ASSERT_TRUE(CtrlZWhenReady(&group)) << shell_.Screen();
    pid_t launcher = LauncherOf(tag);
    ASSERT_GT(launcher, 0);
    pid_t command = -1;
    for (pid_t pid : ProcessesTagged(tag)) {
      command = ProcessParent(pid) == launcher ? pid : command;
    }
    ASSERT_GT(command, 0);
    kill(command, c.signal);
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return c.signal == SIGKILL ? Ended(command)
                                 : ProcessState(command) == 'S';
    }));
    if (ownGroup) {
      ASSERT_TRUE(shell_.WaitUntil([&] {
        return StatesOfOthersInGroup(group) == "T";
      })) << StatesOfOthersInGroup(group);
    }
    shell_.TypeFg("fg\n", false);
    if (ownGroup) {
      EXPECT_TRUE(shell_.WaitUntil([&] {
        return StatesOfOthersInGroup(group) == "S";
      })) << "left stopped: "
          << StatesOfOthersInGroup(group);
      gate.Open(2);
    }
    PausedInTheForeground();
    shell_.Type("k");
    ExpectEndedWith(c.status);
  }
}

// Started in the background, the launcher held no terminal at the start,
// so it takes none back: its child took the terminal from there (SIGTTOU
// held off) while a job of the shell's ran in the foreground, and ended,
// and the terminal stays where the child left it. The pause waits stopped;
// once the shell's job has ended, the shell has its terminal again, and fg
// brings the pause.
TEST_F(JobControl, StartedInTheBackgroundItTakesNoTerminalBack) {
  Gate command;
  Gate shellsJob;
  pid_t launcher =
      StartInBackground("await " + command.Path() + " foreground exit 5");
  shell_.Type("'" + TheTarget().child + "' await " + shellsJob.Path() +
              " write \"d\\x6fne\"\n");
  ASSERT_TRUE(shell_.WaitUntil([&] {
    pid_t job = shell_.ForegroundGroup();
    return job != ShellPid() && job != launcher && !Ended(job);
  })) << "the shell's job must take the terminal";
  command.Open();
  ASSERT_TRUE(shell_.WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
      << "the pause must wait for the foreground: " << shell_.Screen();
  EXPECT_NE(shell_.ForegroundGroup(), launcher);
  shellsJob.Open();
  ASSERT_TRUE(shell_.WaitFor("done")) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  FgThenAKey(5);
}

// Started in the background, the launcher has no settings of the start to
// put back after a command killed by a signal, also once fg has brought it
// to the foreground: the terminal keeps the settings it has.
TEST_F(JobControl, StartedInTheBackgroundAKilledCommandGetsNoSettingsBack) {
  Gate gate;
  pid_t launcher = StartInBackground("await " + gate.Path() + " kill " +
                                     std::to_string(SIGTERM));
  // Its command started in the background, and it waits for it.
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  shell_.TypeFg("fg\n", true);
  ASSERT_TRUE(shell_.WaitUntil([&] {
    return shell_.ForegroundGroup() == launcher;
  })) << shell_.Screen();
  gate.Open();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(128 + SIGTERM);
}

// A command killed by a signal while its job runs in the background (bg)
// gets no settings put back either: the terminal is another program's
// (here an editor's, raw), whose settings stay.
TEST_F(JobControl, ACommandKilledInTheBackgroundLeavesTheTerminalsSettings) {
  Gate gate;
  shell_.Type(LauncherLine("write \"re\\x61dy\" await " + gate.Path() +
                           " kill " + std::to_string(SIGTERM)) +
              "\n");
  ASSERT_TRUE(CtrlZWhenReady()) << shell_.Screen();
  Bg();
  struct termios editor = shell_settings_;
  editor.c_lflag &= ~(ICANON | ECHO);
  shell_.SetSettings(editor);
  gate.Open();
  // Its pause waits stopped for the foreground.
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), editor))
      << "the editor's settings must stay";
  shell_.SetSettings(shell_settings_);
  FgThenAKey(128 + SIGTERM);
}

// Stopped and sent to the background with its child, the launcher finds
// the terminal with the shell when the child ends there. The shell's group
// counts as orphaned (its parent is in another session), yet it is no job
// to take the terminal from: the launcher waits stopped for fg.
TEST_F(JobControl, ChildEndingInTheBackgroundLeavesTheShellItsTerminal) {
  pid_t shellGroup = shell_.ForegroundGroup();
  Gate gate;
  shell_.Type(
      LauncherLine("write \"re\\x61dy\" await " + gate.Path() + " exit 2") +
      "\n");
  ASSERT_TRUE(CtrlZWhenReady()) << shell_.Screen();
  Bg();
  // The child ends in the background.
  gate.Open();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_EQ(shell_.ForegroundGroup(), shellGroup);
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
  FgThenAKey(2);
}

// A child that stops in a group of its own, without the terminal, gets
// none when fg continues it: the terminal stays with the launcher's group.
// The same where it first stopped in the launcher's group (which has the
// terminal), went on in the background after bg, and took a group of its
// own there before it stopped again: it never had the terminal in it.
TEST_F(JobControl, ChildStoppedWithoutTheTerminalGetsNoneOnFg) {
  for (bool stoppedBefore : {false, true}) {
    SCOPED_TRACE(stoppedBefore ? "after a stop in the launcher's group and bg"
                               : "at once");
    Gate gate;
    std::string tag = "without-" + std::to_string(getpid()) +
                      (stoppedBefore ? "-before" : "");
    shell_.Type(LauncherLine("tag " + tag +
                             (stoppedBefore ? " stop await " + gate.Path()
                                            : std::string()) +
                             " newgroup stop owner exit 6") +
                "\n");
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    if (stoppedBefore) {
      Bg();
      // The launcher has done all it does on the continue: the child's next
      // stop is one more to follow.
      pid_t launcher = LauncherOf(tag);
      ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
      gate.Open();
      ASSERT_TRUE(JobStopped()) << shell_.Screen();
    }
    shell_.TypeFg("fg\n", stoppedBefore);
    ASSERT_TRUE(shell_.WaitFor("owner:no")) << shell_.Screen();
    PausedInTheForeground();
    shell_.Type("k");
    ExpectEndedWith(6);
  }
}

// The same for a child in the launcher's own group that stops itself.
TEST_F(JobControl, ChildInTheLaunchersGroupThatStopsItselfStopsTheJob) {
  shell_.Type("'" + TheTarget().launcher +
              "' '[sh -c \"kill -STOP \\$\\$; echo after\"]'\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  shell_.Type("fg\n");
  ASSERT_TRUE(shell_.WaitFor("after")) << shell_.Screen();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(0);
}

// Leading its session (xterm -e, tmux new-session), the launcher cannot be
// stopped, and no shell would continue it. A child that took the terminal
// and was stopped by Ctrl+Z is continued with its terminal, as the kernel
// spares a group that no shell looks after.
TEST(LeadingItsSession, AChildStoppedByCtrlZIsContinuedWithItsTerminal) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Session session({TheTarget().launcher,
                   ChildBracket("foreground write \"\\x72eady\" read 100 "
                                "owner exit 3")});
  ASSERT_TRUE(session.WaitFor("ready")) << session.Screen();
  // The terminal takes the keys in order: the child reads the line once it
  // has been stopped and continued.
  session.Type("\x1ago\n");
  ASSERT_TRUE(session.WaitFor("read:go")) << session.Screen();
  ASSERT_TRUE(session.WaitFor("owner:yes")) << session.Screen();
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
}

// There, a child of the launcher's own group that stops itself (SIGSTOP,
// which the kernel does not spare it) is continued too: the launcher's own
// stop is discarded, and no shell continues the group it shares with it.
TEST(LeadingItsSession, AChildOfItsGroupThatStopsItselfIsContinued) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Session session(
      {TheTarget().launcher, ChildBracket("stop write \"\\x61gain\" exit 3")});
  ASSERT_TRUE(session.WaitFor("again")) << session.Screen();
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
}

// There, a stop signal at its pause is discarded after the handler handed
// the terminal back: the pause's settings go on again, and nothing was
// written over the prompt, so it does not go out again, after a second
// such stop either.
TEST(LeadingItsSession, AStopAtThePauseIsDiscardedAndThePauseGoesOn) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Session session({TheTarget().launcher, ChildBracket("exit 3")});
  ASSERT_TRUE(session.WaitFor(kPrompt)) << session.Screen();
  ASSERT_TRUE(
      session.WaitUntil([&] { return InPauseMode(session.Settings()); }));
  size_t since = session.Screen().size();
  // Twice: a stop that was discarded must not make the next one look like
  // a stop it could not see.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    kill(session.Pid(), SIGTSTP);
    // Handled, and back in its wait for a key with the pause's settings on.
    ASSERT_TRUE(session.WaitUntil([&] {
      return !SignalOnItsWay(session.Pid()) &&
             SleepsIn(session.Pid(), {"do_epoll_wait"});
    })) << WaitChannel(session.Pid());
  }
  session.Settle();
  ASSERT_TRUE(InPauseMode(session.Settings()));
  EXPECT_EQ(session.Screen().find(kPrompt, since), std::string::npos)
      << session.Screen();
  session.Type("k");
  EXPECT_EQ(session.ExitStatus(), 3) << session.Screen();
}

// There, with the terminal's output held up (Ctrl+S) as the command ends,
// the prompt's write waits; a stop that comes meanwhile interrupts it and
// is discarded, with nothing shown again: once the output goes on, the
// prompt comes out, once.
TEST(LeadingItsSession, APromptHeldUpAndInterruptedByAStopStillComesOut) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Gate gate;
  Session session(
      {TheTarget().launcher,
       ChildBracket("write ready await " + gate.Path() + " exit 3")});
  ASSERT_TRUE(session.WaitFor("ready")) << session.Screen();
  session.HoldOutput(true);
  gate.Open();
  pid_t launcher = session.Pid();
  ASSERT_TRUE(session.WaitUntil([&] {
    return !SignalOnItsWay(launcher) &&
           SleepsIn(launcher, {"wait_woken", "n_tty_write"});
  })) << "the prompt's write must wait: "
      << WaitChannel(launcher);
  kill(launcher, SIGTSTP);
  // Handled, and asleep again.
  ASSERT_TRUE(session.WaitUntil([&] {
    return !SignalOnItsWay(launcher) && !WaitChannel(launcher).empty();
  })) << session.Screen();
  session.HoldOutput(false);
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
  const std::string& screen = session.Screen();
  size_t first = screen.find(kPrompt);
  ASSERT_NE(first, std::string::npos) << screen;
  EXPECT_EQ(screen.find(kPrompt, first + 1), std::string::npos) << screen;
}

// There, the window closed at the pause hangs the terminal up. Where the
// caller ignores SIGHUP (nohup) the launcher lives on to see it: the read
// of its key finds the end of the terminal's input, and it ends with its
// command's status rather than read on. Here after a stop by SIGSTOP and a
// continue, which cut its wait for a key short (EINTR).
TEST(LeadingItsSession, AHangupAtThePauseEndsItWhereSighupIsIgnored) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Session session({"env", "--ignore-signal=HUP", TheTarget().launcher,
                   ChildBracket("exit 3")});
  pid_t launcher = session.Pid();
  auto waitingForAKey = [&] {
    return !SignalOnItsWay(launcher) && SleepsIn(launcher, {"do_epoll_wait"});
  };
  ASSERT_TRUE(session.WaitFor(kPrompt)) << session.Screen();
  ASSERT_TRUE(session.WaitUntil(waitingForAKey)) << WaitChannel(launcher);
  kill(launcher, SIGSTOP);
  ASSERT_TRUE(session.WaitUntil([&] { return ProcessState(launcher) == 'T'; }));
  kill(launcher, SIGCONT);
  ASSERT_TRUE(session.WaitUntil(waitingForAKey)) << WaitChannel(launcher);
  session.HangUp();
  EXPECT_EQ(session.ExitStatus(), 3) << "the launcher must end";
}

// There, stops of three kinds at once at its pause, two of them come while
// the handler of the first is about to stop it (held there), are all
// discarded with the first: the terminal is handed back once, and the pause
// goes on.
TEST(LeadingItsSession, StopsAtOnceAtThePauseHandTheTerminalBackOnce) {
  if (!HoldPoints::Possible()) {
    GTEST_SKIP() << HoldPoints::WhyNot();
  }
  HoldPoints holds("default,restored");
  Session session({"sh", "-c",
                   "exec env " + holds.ShellPrefix() + "'" +
                       TheTarget().launcher + "' '" + ChildBracket("exit 3") +
                       "'"});
  ASSERT_TRUE(session.WaitFor(kPrompt)) << session.Screen();
  ASSERT_TRUE(
      session.WaitUntil([&] { return InPauseMode(session.Settings()); }));
  pid_t launcher = session.Pid();
  kill(launcher, SIGTSTP);
  ASSERT_TRUE(session.WaitUntil([&] { return holds.Held("default"); }));
  kill(launcher, SIGTTIN);
  kill(launcher, SIGTTOU);
  holds.Release();
  bool again = false;
  ASSERT_TRUE(session.WaitUntil([&] {
    again = again || holds.Held("restored");
    return again ||
           (!SignalOnItsWay(launcher) && SleepsIn(launcher, {"do_epoll_wait"}));
  })) << WaitChannel(launcher);
  ASSERT_FALSE(again) << "handed back again for a stop taken with the first";
  ASSERT_TRUE(InPauseMode(session.Settings()));
  // The key: the pause hands the terminal back, and ends.
  session.Type("k");
  ASSERT_TRUE(session.WaitUntil([&] { return holds.Held("restored"); }));
  holds.Release();
  EXPECT_EQ(session.ExitStatus(), 3) << session.Screen();
}

// There, the launcher alone stopped by SIGSTOP (a debugger's, kill -STOP)
// and continued while its command runs: it waits on for the command, and
// the pause comes with the command's status.
TEST(LeadingItsSession, StoppedAndContinuedAloneItWaitsOnForItsCommand) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  Gate gate;
  Session session(
      {TheTarget().launcher,
       ChildBracket("write \"\\x72eady\" await " + gate.Path() + " exit 3")});
  ASSERT_TRUE(session.WaitFor("ready")) << session.Screen();
  pid_t launcher = session.Pid();
  ASSERT_TRUE(session.WaitUntil([&] {
    return SleepsIn(launcher, {"do_sigtimedwait"});
  })) << WaitChannel(launcher);
  kill(launcher, SIGSTOP);
  ASSERT_TRUE(session.WaitUntil([&] { return ProcessState(launcher) == 'T'; }));
  kill(launcher, SIGCONT);
  // Back in its wait, it has taken the continue.
  ASSERT_TRUE(session.WaitUntil([&] {
    return !SentSignalPending(launcher) &&
           SleepsIn(launcher, {"do_sigtimedwait"});
  })) << WaitChannel(launcher);
  gate.Open();
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
}

// There, a child that stops again later (here after 300 ms; an inner shell
// suspended twice) is continued again each time; one that stops again at
// once is not continued in a loop: it stays stopped, and the launcher waits
// without spinning. How soon the second stop comes is what tells the two
// apart, so these cases wait on the clock. The rule between the two reads the
// monotonic clock, and holds alike after 25 days of uptime, where the clock's
// milliseconds no longer fit in 32 bits (a time namespace moves the clock on).
class LeadingItsSessionAfterUptime : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << OnlyPosix(
          "job control and terminal groups are POSIX notions");
    }
    if (GetParam() > 0 && system(("unshare -rT --monotonic " + Offset() +
                                  " --fork true >/dev/null 2>&1")
                                     .c_str()) != 0) {
      GTEST_SKIP() << "no time namespace to move the clock on in (Linux 5.6 "
                      "or later, with user namespaces, runs this case)";
    }
  }
  std::string Offset() const { return std::to_string(GetParam() * 86400); }
  // The launcher leads its session, or is the only child of the one that
  // leads it (unshare), whose group no shell looks after either; with its
  // standard input from /dev/null where asked, the terminal on the others.
  std::vector<std::string> Argv(const std::string& actions,
                                bool inputFromDevNull = false) const {
    std::vector<std::string> argv;
    if (GetParam() > 0) {
      argv = {"unshare", "-rT", "--monotonic", Offset(), "--fork"};
    }
    if (inputFromDevNull) {
      for (const char* word : {"sh", "-c", "exec \"$0\" \"$@\" </dev/null"}) {
        argv.push_back(word);
      }
    }
    argv.push_back(TheTarget().launcher);
    argv.push_back(ChildBracket(actions));
    return argv;
  }
};

TEST_P(LeadingItsSessionAfterUptime,
       AChildThatStopsAgainLaterIsContinuedAgain) {
  Session session(
      Argv("foreground stop sleep 300 stop write \"\\x61gain\" "
           "owner exit 3"));
  ASSERT_TRUE(session.WaitFor("again")) << session.Screen();
  ASSERT_TRUE(session.WaitFor("owner:yes")) << session.Screen();
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
}

// Also where standard input is not the terminal: the launcher held no
// terminal at the start, and a child that stops again at once is still left
// stopped.
TEST_P(LeadingItsSessionAfterUptime, AChildThatStopsAgainAtOnceIsLeftStopped) {
  for (bool inputFromDevNull : {false, true}) {
    SCOPED_TRACE(inputFromDevNull ? "standard input from /dev/null"
                                  : "standard input the terminal");
    std::string tag = "restop-" + std::to_string(getpid()) +
                      (inputFromDevNull ? "-null" : "");
    Session session(
        Argv("tag " + tag + " newgroup stoploop exit 3", inputFromDevNull));
    pid_t launcher = -1;
    pid_t child = -1;
    ASSERT_TRUE(session.WaitUntil([&] {
      for (pid_t pid : ProcessesTagged(tag)) {
        pid_t parent = ProcessParent(pid);
        if (ProcessState(pid) == 'T' && parent > 0 &&
            std::find(ProcessesTagged(tag).begin(), ProcessesTagged(tag).end(),
                      parent) != ProcessesTagged(tag).end()) {
          child = pid;
          launcher = parent;
        }
      }
      return child > 0;
    })) << "the child must stop";
    ASSERT_TRUE(session.WaitUntil([&] {
      return WaitChannel(launcher).rfind("do_sigtimedwait", 0) == 0;
    })) << "the launcher must wait for its child: "
        << WaitChannel(launcher);
    // A spinning wait shows in the processor time of a second.
    long before = StatOf(launcher).cpuTicks + StatOf(child).cpuTicks;
    usleep(1000 * 1000);
    long spent = StatOf(launcher).cpuTicks + StatOf(child).cpuTicks - before;
    EXPECT_EQ(ProcessState(child), 'T');
    EXPECT_LT(spent * 1000 / sysconf(_SC_CLK_TCK), 100)
        << "ms of processor time in one second";
    kill(child, SIGKILL);
    if (!inputFromDevNull) {
      EXPECT_EQ(session.KeyAtThePause(), 128 + SIGKILL) << session.Screen();
      continue;
    }
    // The pause reads the end of /dev/null and ends at once.
    EXPECT_EQ(session.ExitStatus(), 128 + SIGKILL) << session.Screen();
  }
}

INSTANTIATE_TEST_SUITE_P(Uptime, LeadingItsSessionAfterUptime,
                         ::testing::Values(0, 25), [](const auto& info) {
                           return std::to_string(info.param) + "Days";
                         });

// Just after boot, or in a time namespace whose clock starts at zero, the
// monotonic clock reads under 100 ms: a child that stops there for the first
// time is still continued, since no continue came before to measure from.
// The namespace's clock starts at the host's next whole second, so the
// launcher looks at the stop within its first 100 ms unless the start takes
// longer on a machine that busy; the child's clock after the continue tells
// which, and a run that missed it says so.
TEST(JustAfterBoot, AChildThatStopsForTheFirstTimeIsContinued) {
  if (TheTarget().UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "job control and terminal groups are POSIX notions");
  }
  if (system("unshare -rT --monotonic 0 --fork true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no time namespace to start the clock at zero in (Linux "
                    "5.6 or later, with user namespaces, runs this case)";
  }
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  struct timespec zero = {now.tv_sec + 1, 0};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &zero, nullptr) ==
         EINTR) {
  }
  Session session({"unshare", "-rT", "--monotonic",
                   "-" + std::to_string(zero.tv_sec), "--fork",
                   TheTarget().launcher, ChildBracket("stop clock exit 3")});
  ASSERT_TRUE(session.WaitFor("clock:"))
      << "the child must be continued: " << session.Screen();
  std::string clock;
  ASSERT_TRUE(session.WaitUntil([&] {
    const std::string& screen = session.Screen();
    size_t at = screen.find("clock:") + 6;
    size_t end = screen.find("\r\n", at);
    clock = end == std::string::npos ? "" : screen.substr(at, end - at);
    return !clock.empty();
  })) << session.Screen();
  EXPECT_EQ(session.KeyAtThePause(), 3) << session.Screen();
  if (std::stol(clock) >= 100) {
    GTEST_SKIP() << "the start took " << clock
                 << " ms, past the clock's first 100 ms (a machine less busy "
                    "places the launcher's look there)";
  }
}

// In a PID namespace of its own (unshare --pid, a container), with /proc
// that namespace's.
class InAPidNamespace : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TheTarget().UnderWine()) {
      GTEST_SKIP() << OnlyPosix(
          "job control and terminal groups are POSIX notions");
    }
    if (system("unshare -rpfm --mount-proc true >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "no private user, PID and mount namespace to run in (a "
                      "machine that lets users make them, as CI's does, runs "
                      "this case)";
    }
  }
  std::vector<std::string> Unshared(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"unshare", "-rpfm", "--mount-proc"});
    return argv;
  }
};

// The launcher as the namespace's first process: its group is unshare's,
// outside the namespace, so the launcher sees its own group and the
// terminal's as 0. A child that takes a group of its own and reads still
// gets the terminal, as in AChildOfItsOwnGroupThatReadsGetsTheTerminal, and
// the launcher ends with its status.
TEST_F(InAPidNamespace, AsItsFirstProcessAChildOfItsOwnGroupReadsTheTerminal) {
  Session session(Unshared(
      {TheTarget().launcher, ChildBracket("newgroup read 100 exit 4")}));
  session.Type("hello\n");
  ASSERT_TRUE(session.WaitFor("read:hello")) << session.Screen();
  ASSERT_TRUE(session.WaitFor(kPrompt)) << session.Screen();
  session.Type("k");
  EXPECT_EQ(session.ExitStatus(), 4) << session.Screen();
}

// The launcher as the namespace's first process (a container's), where no
// shell can stop it: a stop of its command's whole group, 2 there (the
// command took a group of its own and started a process in it too), is
// followed by a continue of all of it, as the kernel would have discarded
// the stop, not of the command alone.
TEST_F(InAPidNamespace, AsItsFirstProcessItContinuesItsCommandsWholeGroup) {
  Gate gate;
  std::string tag = "pidns-group-" + std::to_string(getpid());
  Session session(Unshared(
      {TheTarget().launcher,
       ChildBracket("tag " + tag + " newgroup linger " + gate.Path() +
                    " catch " + std::to_string(SIGCONT) +
                    " write \"re\\x61dy\" await " + gate.Path() + " exit 7")}));
  ASSERT_TRUE(session.WaitFor("ready")) << session.Screen();
  // Outside the namespace: the command is the one tagged process that leads
  // its group.
  pid_t group = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    group = StatOf(pid).group == pid ? pid : group;
  }
  ASSERT_GT(group, 0);
  ASSERT_EQ(StatesOfOthersInGroup(group).size(), 1u);
  kill(-group, SIGTSTP);
  ASSERT_TRUE(session.WaitFor("caught:" + std::to_string(SIGCONT)))
      << "the command must be stopped and continued: " << session.Screen();
  EXPECT_TRUE(session.WaitUntil(
      [&] { return StatesOfOthersInGroup(group) == "S"; }, 2000))
      << "left stopped: " << StatesOfOthersInGroup(group);
  gate.Open(2);
  EXPECT_EQ(session.KeyAtThePause(), 7) << session.Screen();
}

// A shell as the namespace's first process (as a container runs one) adopts
// what the child leaves behind. The child took the terminal for a group of
// its own and ended, leaving a process in that group, whose parent is now
// the shell: a process of the session outside the group, so the group is
// not orphaned. It is still the child's own group, which the launcher takes
// the terminal back from.
TEST_F(InAPidNamespace, UnderAShellThatAdoptsTheTerminalComesBackFromTheChild) {
  Session shell(Unshared({"dash", "-i"}));
  ASSERT_TRUE(shell.WaitFor("$ ")) << shell.Screen();
  Gate gate;
  shell.Type(LauncherLine("foreground linger " + gate.Path() + " exit 5") +
             "\n");
  ASSERT_TRUE(shell.WaitFor(kPrompt)) << shell.Screen();
  ASSERT_TRUE(shell.WaitUntil([&] { return InPauseMode(shell.Settings()); }))
      << "the launcher must pause in the foreground, not stop on its read: "
      << shell.Screen();
  shell.Type("k");
  shell.Type("echo status:$?\n");
  EXPECT_TRUE(shell.WaitFor("status:5\r\n")) << shell.Screen();
  gate.Open();
}

// Group 1 is the namespace's first process's, the shell's here, and
// kill(-1) signals every process there is. A command that joins group 1 and
// reads gets the terminal as any command of another group does; one that
// stops itself there stops the launcher, and fg continues it. Either way the
// continue reaches the command alone: a job the shell holds stopped stays
// stopped.
TEST_F(InAPidNamespace, ACommandInGroupOneIsContinuedAlone) {
  struct Case {
    const char* name;
    const char* actions;
  };
  for (const Case& c :
       {Case{"it reads", "setpgid 1 read 100 exit 4"},
        Case{"it stops itself", "setpgid 1 stop write \"\\x61gain\" exit 4"}}) {
    SCOPED_TRACE(c.name);
    Session shell(Unshared({"dash", "-i"}));
    ASSERT_TRUE(shell.WaitFor("$ ")) << shell.Screen();
    shell.Type("sleep 100 & p=$!; kill -STOP $p; echo he''ld\n");
    ASSERT_TRUE(shell.WaitFor("held")) << shell.Screen();
    shell.Type(LauncherLine(c.actions) + "\n");
    bool reads = std::string(c.actions).find("read") != std::string::npos;
    if (reads) {
      shell.Type("hello\n");
      ASSERT_TRUE(shell.WaitFor("read:hello")) << shell.Screen();
    }
    // Reading: the terminal stays with group 1, whose command has ended,
    // and the pause's read stops the launcher until fg. Stopping: the
    // launcher stops with its command.
    ASSERT_TRUE(shell.WaitFor("Stopped")) << shell.Screen();
    shell.Type("fg\n");
    if (!reads) {
      ASSERT_TRUE(shell.WaitFor("again"))
          << "the command must go on: " << shell.Screen();
    }
    ASSERT_TRUE(shell.WaitUntil([&] { return InPauseMode(shell.Settings()); }))
        << shell.Screen();
    shell.Type("k");
    shell.Type("echo status:$?\n");
    ASSERT_TRUE(shell.WaitFor("status:4\r\n")) << shell.Screen();
    shell.Type("ps -o stat= -p $p; echo ps''done\n");
    ASSERT_TRUE(shell.WaitFor("psdone")) << shell.Screen();
    const std::string& screen = shell.Screen();
    size_t state = screen.rfind("ps -o stat=");
    ASSERT_NE(state, std::string::npos) << screen;
    EXPECT_NE(screen.find("\nT", state), std::string::npos)
        << "the shell's stopped job must stay stopped: "
        << screen.substr(state);
    shell.Type("kill -9 $p\n");
  }
}

// Sent to the background (Ctrl+Z, bg) under a shell that is the
// namespace's first process, the launcher leaves the terminal to the shell
// once its command has ended: group 1 is that shell's, not a group the
// command left behind, and the launcher waits stopped for fg.
TEST_F(InAPidNamespace, InTheBackgroundItLeavesTheShellItsTerminal) {
  Session shell(Unshared({"dash", "-i"}));
  ASSERT_TRUE(shell.WaitFor("$ ")) << shell.Screen();
  Gate gate;
  std::string tag = "pidns-bg-" + std::to_string(getpid());
  shell.Type(LauncherLine("tag " + tag + " write \"re\\x61dy\" await " +
                          gate.Path() + " exit 2") +
             "\n");
  ASSERT_TRUE(shell.WaitFor("ready")) << shell.Screen();
  shell.Type("\x1a");
  ASSERT_TRUE(shell.WaitFor("Stopped")) << shell.Screen();
  shell.Type("bg\n");
  ASSERT_TRUE(shell.WaitFor("$ ")) << shell.Screen();
  pid_t launcher = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    launcher = StatOf(pid).group == pid ? pid : launcher;
  }
  ASSERT_GT(launcher, 0);
  gate.Open();
  // The command's end, and the launcher stopped on the terminal it left to
  // the shell.
  ASSERT_TRUE(shell.WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
      << "the launcher must stop in the background: " << shell.Screen();
  EXPECT_NE(shell.ForegroundGroup(), launcher)
      << "the shell must keep its terminal";
  shell.Type("fg\n");
  ASSERT_TRUE(shell.WaitUntil([&] { return InPauseMode(shell.Settings()); }))
      << shell.Screen();
  shell.Type("k");
  shell.Type("echo status:$?\n");
  EXPECT_TRUE(shell.WaitFor("status:2\r\n")) << shell.Screen();
}

// Started in the background by a shell that has ended, the launcher is in an
// orphaned group that no shell will bring to the foreground: the terminal
// refuses it with EIO. It must neither wait nor spin on that, and must leave
// the terminal alone.
TEST_F(JobControl, OrphanedInTheBackgroundEndsAndLeavesTheTerminal) {
  Gate gate;
  shell_.Type("sh -c \"(" + LauncherLine("await " + gate.Path() + " exit 3") +
              " </dev/tty; echo orphan''ended:\\$?) &\"\n");
  // The shell is back once the outer sh has ended: from then on the group
  // is orphaned, and only then does the command end.
  ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
  gate.Open();
  EXPECT_TRUE(shell_.WaitFor("orphanended:3", 5000)) << shell_.Screen();
  EXPECT_NE(shell_.Screen().find(kPrompt), std::string::npos)
      << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
}

// The child's job lives on in a group of its own (its shell was killed):
// nobody will take the terminal back from that orphan, so the launcher does.
TEST_F(JobControl, TerminalTakenBackFromAnOrphanedJob) {
  Gate gate;
  shell_.Type(LauncherLine("foreground orphan " + gate.Path() + " exit 2") +
              "\n");
  pid_t job = PausedInTheForeground();
  EXPECT_EQ(OpenInProc(job), "") << "the launcher looked for the orphan there";
  shell_.Type("k");
  ExpectEndedWith(2);
}

// The child's job took the terminal and ended, and the process that looked
// after it took its end, but not the terminal: no process is left in that
// group, so nobody else will take the terminal back, and the launcher does
// as the child ends.
TEST_F(JobControl, TerminalTakenBackFromAJobThatIsGone) {
  Gate job;
  Gate command;
  std::string tag = "gone-" + std::to_string(getpid());
  shell_.Type(LauncherLine("tag " + tag + " heldby " + job.Path() + " await " +
                           command.Path() + " exit 2") +
              "\n");
  // The job's group, led by the job: a process of the command's, and not
  // the launcher.
  pid_t jobGroup = -1;
  ASSERT_TRUE(shell_.WaitUntil([&] {
    jobGroup = shell_.ForegroundGroup();
    std::vector<pid_t> tagged = ProcessesTagged(tag);
    return jobGroup != LauncherOf(tag) &&
           std::find(tagged.begin(), tagged.end(), jobGroup) != tagged.end();
  })) << "the job must take the terminal";
  job.Open();
  ASSERT_TRUE(shell_.WaitUntil([&] { return StatOf(jobGroup).state == 0; }))
      << "the job must end and be waited for";
  command.Open();
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(2);
}

// With "stty tostop" a background job stops when it writes. The launcher
// took the terminal back from its stopped child and was then sent to the
// background with it; when the child ends there, the prompt waits for fg.
// Its write was interrupted by that stop, and the stop's handler shows it
// on fg: it goes out once, not once more as the write is made again.
TEST_F(JobControl, WithTostopTheBackgroundPromptWaitsForTheForeground) {
  shell_.Type("stty tostop; echo to''stop\n");
  ASSERT_TRUE(shell_.WaitFor("tostop\r\n$ ")) << shell_.Screen();
  shell_settings_ = shell_.Settings();
  Gate gate;
  shell_.Type(LauncherLine("foreground write \"re\\x61dy\" await " +
                           gate.Path() + " exit 2") +
              "\n");
  ASSERT_TRUE(CtrlZWhenReady()) << shell_.Screen();
  size_t since = shell_.Screen().size();
  Bg();
  // The child ends in the background.
  gate.Open();
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_EQ(PromptsSince(since), 0u)
      << "the background launcher must stop before it writes: "
      << shell_.Screen();
  FgThenThePromptOnceAndAKey(2);
}

// The child leaves the terminal with a group whose member's parent lives
// on in the launcher's own group: not orphaned, as someone in the session
// still looks after it, also where that member has a child of its own in
// the group (a later pid, whose parent is inside it). The launcher does not
// take the terminal from it; it waits stopped for fg.
TEST_F(JobControl, TerminalLeftWithAJobThatSomeoneStillLooksAfter) {
  for (const char* action : {"heldby", "heldbyfamily"}) {
    SCOPED_TRACE(action);
    HeldJobEndsBeforeFg(action);
  }
}

// A job that the caller's shell started meanwhile keeps the terminal: the
// launcher, back in the background, waits stopped until fg.
TEST_F(JobControl, TerminalLeftWithAJobOfTheShell) {
  Gate command;
  Gate shellsJob;
  std::string tag = "shells-job-" + std::to_string(getpid());
  shell_.Type(LauncherLine("tag " + tag + " foreground write \"re\\x61dy\" " +
                           "await " + command.Path() + " exit 2") +
              "\n");
  // Ctrl+Z reaches the child's group, which holds the terminal.
  ASSERT_TRUE(CtrlZWhenReady()) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  Bg();
  shell_.Type("'" + TheTarget().child + "' await " + shellsJob.Path() +
              " write \"d\\x6fne\"\n");
  pid_t job = -1;
  ASSERT_TRUE(shell_.WaitUntil([&] {
    job = shell_.ForegroundGroup();
    return job != ShellPid() && job != launcher && !Ended(job);
  })) << "the shell's job must take the terminal";
  // The launcher's child ends; the launcher, in the background, stops for
  // the terminal, and the shell's job keeps it.
  command.Open();
  ASSERT_TRUE(shell_.WaitUntil([&] { return ProcessState(launcher) == 'T'; }))
      << shell_.Screen();
  EXPECT_EQ(shell_.ForegroundGroup(), job) << shell_.Screen();
  shellsJob.Open();
  ASSERT_TRUE(shell_.WaitFor("done", 10000)) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitFor("$ "));
  // Its prompt went out from the background, before the job's "done"; its
  // pause waits stopped for the foreground, the terminal untouched.
  ASSERT_TRUE(JobStopped()) << shell_.Screen();
  EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
      << "a background launcher must not change the terminal";
  FgThenAKey(2);
}

// Stopped at its pause by any stop signal it can catch (Ctrl+Z from
// outside, or the terminal's stops for reading or changing it from the
// background), the launcher first gives the shell its settings back; fg
// brings the pause back, and one key ends it.
// The shell wrote over the prompt meanwhile, so it goes out again, once.
TEST_F(JobControl, EachCatchableStopHandsBackTheTerminalAndFgResumes) {
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) {
    SCOPED_TRACE(strsignal(signal));
    StoppedAtThePause(signal);
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_))
        << "the stopped launcher must leave the shell its settings";
    FgThenThePromptOnceAndAKey(3);
  }
}

// The prompt shown again on fg goes out to standard output, the terminal
// the shell wrote over, whatever else is redirected: a script whose input
// is a pipe hands the launcher the terminal as "</dev/tty", open for
// reading only; standard error may go to a file.
TEST_F(JobControl, WithAnotherHandleRedirectedFgShowsThePromptAgain) {
  for (const char* redirect : {" </dev/tty", " 2>/dev/null"}) {
    SCOPED_TRACE(redirect);
    shell_.Type(LauncherLine("exit 3") + redirect + "\n");
    pid_t job = PausedInTheForeground();
    kill(-job, SIGTSTP);
    ASSERT_TRUE(shell_.WaitFor("Stopped")) << shell_.Screen();
    FgThenThePromptOnceAndAKey(3);
  }
}

// With standard output on another terminal (">/dev/pts/N", a window of its
// own where another program runs) the shell wrote over nothing there: after
// a stop and fg the prompt goes out neither there again nor on the
// launcher's own terminal.
TEST_F(JobControl, WithOutputOnAnotherTerminalFgShowsThePromptNowhereAgain) {
  Gate gate;
  Session other({TheTarget().child, "write", "ready", "await", gate.Path()});
  // Once it runs, its standard input is its terminal.
  ASSERT_TRUE(other.WaitFor("ready")) << other.Screen();
  char terminal[64] = {};
  ASSERT_GT(readlink(("/proc/" + std::to_string(other.Pid()) + "/fd/0").c_str(),
                     terminal, sizeof terminal - 1),
            0);
  size_t since = shell_.Screen().size();
  shell_.Type(LauncherLine("exit 3") + " >" + terminal + "\n");
  ASSERT_TRUE(shell_.WaitUntil([&] {
    other.Settle();
    return other.Screen().find(kPrompt) != std::string::npos;
  })) << shell_.Screen();
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }))
      << shell_.Screen();
  pid_t job = shell_.ForegroundGroup();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  kill(-job, SIGTSTP);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  ASSERT_TRUE(BackInThePause(job)) << shell_.Screen();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  other.Settle();
  const std::string& shown = other.Screen();
  EXPECT_EQ(shown.find(kPrompt, shown.find(kPrompt) + 1), std::string::npos)
      << shown;
  EXPECT_EQ(PromptsSince(since), 0u) << shell_.Screen().substr(since);
  shell_.Type("k");
  ExpectEndedWith(3);
}

// The pause's read fails with EAGAIN (another reader took the byte), and a
// signal comes before the launcher looks at errno, whose handler's calls
// change errno: the handler puts it back, so the pause waits on for its
// key. The library makes that moment certain; a continue alone runs no
// handler, TSTP stops the launcher until fg.
TEST_F(HeldJobControl, ASignalAfterAReadThatMustWaitKeepsThePause) {
  for (int signal : {SIGCONT, SIGTSTP}) {
    SCOPED_TRACE(strsignal(signal));
    HoldPoints holds("", "TARRY_EAGAIN_SIGNAL=" + std::to_string(signal));
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    pid_t job = PausedInTheForeground();
    ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
    shell_.Type("x");
    if (signal == SIGTSTP) {
      ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
      EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
      shell_.Type("fg\n");
      ASSERT_TRUE(shell_.WaitUntil([&] {
        return InPauseMode(shell_.Settings());
      })) << shell_.Screen();
    }
    ASSERT_TRUE(WaitingForAKey(job))
        << "the pause must wait for its key: " << WaitChannel(job);
    EXPECT_TRUE(InPauseMode(shell_.Settings()));
    shell_.Type("k");
    ExpectEndedWith(3);
  }
}

// A call that a signal interrupts (EINTR) is made again, and changes
// nothing: the wait for the command still yields its status; the read of
// the start's report still reports a failed start.
TEST_F(HeldJobControl, AnInterruptedCallIsMadeAgain) {
  struct Case {
    const char* call;
    std::string bracket;
    std::string shown;
    int status;
  };
  for (const Case& c :
       {Case{"waitpid", ChildBracket("exit 5"), "", 5},
        Case{"report", "[/no/such/program]",
             "Could not start process: /no/such/program\r\n", 255}}) {
    SCOPED_TRACE(c.call);
    HoldPoints holds("", std::string("TARRY_EINTR=") + c.call);
    size_t since = shell_.Screen().size();
    shell_.Type(holds.ShellPrefix() + "'" + TheTarget().launcher + "' '" +
                c.bracket + "'\n");
    PausedInTheForeground();
    EXPECT_NE(shell_.Screen().find(c.shown + kPrompt, since), std::string::npos)
        << shell_.Screen().substr(since);
    shell_.Type("k");
    ExpectEndedWith(c.status);
  }
}

// The same for the waits for the foreground, interrupted once each, of a
// launcher that reaches its pause in the background: it still waits
// stopped, changes nothing from there, and pauses on fg. Also where its
// caller ignores SIGTTIN, so that the pause's read could not stand in for
// a wait given up: only the wait brings the launcher to the foreground.
TEST_F(HeldJobControl, AnInterruptedWaitForTheForegroundIsMadeAgain) {
  for (const char* caller : {"", "env --ignore-signal=TTIN "}) {
    SCOPED_TRACE(*caller != '\0' ? caller : "SIGTTIN at its default");
    HoldPoints holds("", "TARRY_EINTR=tcdrain");
    // env first: the library goes into the launcher alone.
    shell_.Type(caller + holds.ShellPrefix() + LauncherLine("exit 3") + " &\n");
    ASSERT_TRUE(shell_.WaitFor("$ ")) << shell_.Screen();
    ASSERT_TRUE(JobStopped()) << shell_.Screen();
    EXPECT_EQ(holds.BackgroundChanges(), 0);
    FgThenThePromptOnceAndAKey(3);
  }
  // An interrupted wait of the query, while an editor has the terminal raw:
  // still made again, so the settings read are the shell's on fg.
  HoldPoints holds("", "TARRY_EINTR=tcdrain");
  PauseInTheBackgroundWhileAnEditorRuns(holds.ShellPrefix());
}

// A stop (Ctrl+Z) once the command has ended and before the pause, held
// where the launcher has just seen the end, as the prompt's write returns
// (where a stop that came during the write is delivered), or just after
// the prompt went out: it is a stop at the pause. The terminal goes back to the
// shell, the job stops, and after fg the prompt is on the screen below the
// shell's lines, once, and a key ends the pause.
TEST_F(HeldJobControl, AStopBetweenTheCommandAndThePauseIsAStopAtThePause) {
  for (const char* at : {"ended", "written", "prompt"}) {
    SCOPED_TRACE(at);
    HoldPoints holds(at);
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
    kill(-shell_.ForegroundGroup(), SIGTSTP);
    holds.Release();
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000))
        << "the stop must not be dropped: " << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), shell_settings_));
    FgThenThePromptOnceAndAKey(3);
  }
}

// A stop while the prompt's write waits with a part of it out (the output
// held up by Ctrl+S just then, as the library does): the launcher stops,
// and after fg the prompt stands below the shell's lines, once and whole,
// with no second copy of the part that had not gone out.
TEST_F(HeldJobControl, AStopDuringAPromptCutShortShowsItOnceWhole) {
  HoldPoints holds("", "TARRY_SHORT_PROMPT=5");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = -1;
  ASSERT_TRUE(shell_.WaitUntil([&] {
    job = shell_.ForegroundGroup();
    return job != ShellPid() && !SignalOnItsWay(job) &&
           SleepsIn(job, {"wait_woken", "n_tty_write"});
  })) << "the rest of the prompt must wait: "
      << WaitChannel(job);
  kill(-job, SIGTSTP);
  // The shell's report waits for the output too.
  ASSERT_TRUE(shell_.WaitUntil([&] { return ProcessState(job) == 'T'; }));
  shell_.HoldOutput(false);
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.TypeFg("fg\n", false);
  ASSERT_TRUE(shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }))
      << shell_.Screen();
  ASSERT_TRUE(WaitingForAKey(job)) << WaitChannel(job);
  EXPECT_EQ(PromptsSince(since), 1u) << shell_.Screen().substr(since);
  const std::string after = shell_.Screen().substr(since);
  EXPECT_EQ(after.find("any key"), after.rfind("any key"))
      << "a part of the prompt came out twice: " << after;
  shell_.Type("k");
  ExpectEndedWith(3);
}

// Stopped between the query of the terminal and the pause's settings (held
// at the second wait for the foreground, or just after the query), sent to
// the background, and the user changes settings meanwhile: the pause
// begins from the settings the terminal has on fg, and those come back at
// its end, not the ones the query read before the stop.
TEST_F(HeldJobControl, SettingsMadeWhileStoppedBeforeThePauseComeBack) {
  for (const char* at : {"drain:2", "query"}) {
    SCOPED_TRACE(at);
    HoldPoints holds(at);
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
    kill(-shell_.ForegroundGroup(), SIGTSTP);
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    Bg();
    holds.Release();
    ASSERT_TRUE(JobStopped()) << shell_.Screen();
    shell_.Type("stty -echoctl -ixon; echo set''done\n");
    ASSERT_TRUE(shell_.WaitFor("setdone\r\n")) << shell_.Screen();
    struct termios made = shell_.Settings();
    shell_.TypeFg("fg\n", true);
    ASSERT_TRUE(
        shell_.WaitUntil([&] { return InPauseMode(shell_.Settings()); }));
    shell_.Type("k");
    shell_.Type("echo status:$?\n");
    EXPECT_TRUE(shell_.WaitFor("status:3\r\n")) << shell_.Screen();
    EXPECT_TRUE(SameSettings(shell_.Settings(), made))
        << std::hex << "local flags " << shell_.Settings().c_lflag << ", made "
        << made.c_lflag << "; input flags " << shell_.Settings().c_iflag
        << ", made " << made.c_iflag;
    shell_.Type("stty echoctl ixon; echo re''set\n");
    ASSERT_TRUE(shell_.WaitFor("reset\r\n")) << shell_.Screen();
  }
}

// Two stops close together at the pause stop it once: one fg brings the
// pause back. The second is held to come while the handler of the first is
// about to stop the launcher: before it takes the stops pending, or just
// after.
TEST_F(HeldJobControl, TwoStopsAtOnceStopThePauseOnce) {
  for (const char* at : {"default", "dropped"}) {
    SCOPED_TRACE(at);
    HoldPoints holds(at);
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    pid_t job = PausedInTheForeground();
    kill(job, SIGTSTP);
    ASSERT_TRUE(HeldAt(holds, at)) << shell_.Screen();
    kill(job, SIGTSTP);
    holds.Release();
    ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
    size_t since = shell_.Screen().size();
    shell_.Type("fg\n");
    NothingStoppedThenAKey(since, 3);
  }
}

// A signal that ends the launcher, come while the handler of a stop at the
// pause is about to stop it, is not taken with the stops pending: once fg
// has continued the launcher, it ends by that signal, the terminal the
// shell's.
TEST_F(HeldJobControl, AnEndingSignalThatComesWithAStopEndsTheLauncherOnFg) {
  HoldPoints holds("default");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  pid_t job = PausedInTheForeground();
  kill(job, SIGTSTP);
  ASSERT_TRUE(HeldAt(holds, "default")) << shell_.Screen();
  kill(job, SIGTERM);
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.Type("fg\n");
  ExpectJobTerminated(job, since);
}

// A stop that reaches the launcher as it is about to follow its command's
// stop (held there) is one with that stop, also where the launcher's own is
// discarded (its caller ignores TSTP, which the launcher stops by for the
// command's SIGSTOP): where the command is gone before the launcher's wait
// looks again (killed as the launcher raises its own stop), nothing stops
// at the pause, which comes with the command's status.
TEST_F(HeldJobControl, AStopThatCameWithTheCommandsIsTakenWithIt) {
  std::string tag = "with-its-stop-" + std::to_string(getpid());
  HoldPoints holds("stopped,raise");
  shell_.Type("(trap '' TSTP; exec env " + holds.ShellPrefix() +
              LauncherLine("tag " + tag + " stop exit 3") + ")\n");
  ASSERT_TRUE(HeldAt(holds, "stopped")) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  pid_t child = -1;
  for (pid_t pid : ProcessesTagged(tag)) {
    child = ProcessParent(pid) == launcher ? pid : child;
  }
  ASSERT_GT(child, 0);
  size_t since = shell_.Screen().size();
  kill(launcher, SIGTTOU);
  holds.Release();
  ASSERT_TRUE(HeldAt(holds, "raise")) << shell_.Screen();
  kill(child, SIGKILL);
  ASSERT_TRUE(shell_.WaitUntil([&] { return Ended(child); }));
  holds.Release();
  NothingStoppedThenAKey(since, 128 + SIGKILL);
}

// The launcher stops only through its command: a TSTP sent to it alone
// just as it goes on from following its command's stop (held where it has
// taken fg's continue) stops nothing, as at any other moment of the job.
TEST_F(HeldJobControl, ATstpAsTheLauncherGoesOnFromAStopStopsNothing) {
  std::string tag = "goes-on-" + std::to_string(getpid());
  HoldPoints holds("continued");
  shell_.Type(
      holds.ShellPrefix() +
      LauncherLine("tag " + tag + " stop write \"re\\x61dy\" read 100 exit 4") +
      "\n");
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  pid_t launcher = LauncherOf(tag);
  ASSERT_GT(launcher, 0);
  shell_.Type("fg\n");
  ASSERT_TRUE(HeldAt(holds, "continued")) << shell_.Screen();
  size_t since = shell_.Screen().size();
  kill(launcher, SIGTSTP);
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("ready")) << shell_.Screen();
  // It has taken the TSTP as its share of a stop: there is none.
  ASSERT_TRUE(WaitingForItsCommand(launcher)) << WaitChannel(launcher);
  shell_.Type("go\n");
  ASSERT_TRUE(shell_.WaitFor("read:go")) << shell_.Screen();
  NothingStoppedThenAKey(since, 4);
}

// A child in the launcher's group stops itself; while the launcher is about
// to act on that stop (held there), Ctrl+Z reaches the whole job. The
// launcher follows the stop, fg continues both, and the child ends at once:
// the stop the launcher saw is over, so the job ends with the child's
// status. It is not stopped again.
TEST_F(HeldJobControl, ChildThatEndsOnceContinuedDoesNotStopTheJobAgain) {
  HoldPoints holds("stopped");
  shell_.Type(holds.ShellPrefix() + "'" + TheTarget().launcher +
              "' '[sh -c \"kill -STOP \\$\\$; exit 4\"]'\n");
  ASSERT_TRUE(HeldAt(holds, "stopped")) << shell_.Screen();
  kill(-shell_.ForegroundGroup(), SIGTSTP);
  holds.Release();
  ASSERT_TRUE(shell_.WaitFor("Stopped", 5000)) << shell_.Screen();
  size_t since = shell_.Screen().size();
  shell_.Type("fg\n");
  NothingStoppedThenAKey(since, 4);
}

// Where /proc cannot tell (none mounted, or one that lists nothing), no
// group counts as orphaned: the terminal left with a job of the child's
// stays with it, and the launcher waits stopped for fg.
TEST_F(HeldJobControl, WithoutProcTheTerminalStaysWithALiveJob) {
  for (const char* proc : {"none", "empty"}) {
    SCOPED_TRACE(proc);
    HoldPoints holds("", std::string("TARRY_PROC=") + proc);
    HeldJobEndsBeforeFg("heldby", holds.ShellPrefix());
  }
}

// The terminal cannot be read just after the pause's settings went on: the
// launcher takes them as it asked for them, and still hands every one of
// the user's back.
TEST_F(HeldJobControl, APauseThatCannotBeReadBackStillHandsBack) {
  // VMIN and VTIME of the user's own, which the pause's differ from.
  shell_.Type("stty min 5 time 3; echo set''done\n");
  ASSERT_TRUE(shell_.WaitFor("setdone\r\n")) << shell_.Screen();
  shell_settings_ = shell_.Settings();
  ASSERT_EQ(shell_settings_.c_cc[VMIN], 5);
  HoldPoints holds("", "TARRY_UNREADABLE_PAUSE=1");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(3);
}

// The terminal cannot be watched (epoll_ctl refuses it, as where the
// user's watches have reached their limit): the pause reads it without a
// watch, and still waits for its key and takes it.
TEST_F(HeldJobControl, WithNoRoomToWatchTheTerminalThePauseStillTakesItsKey) {
  HoldPoints holds("", "TARRY_EPOLL_FULL=1");
  shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
  PausedInTheForeground();
  shell_.Type("k");
  ExpectEndedWith(3);
}

// Calls that succeed may leave errno as they please (here EINTR, after
// every read and close): the launcher looks at errno only after a failure,
// so the start, a key and a lone Escape go as ever.
TEST_F(HeldJobControl, ErrnoLeftAtEintrBySucceedingCallsChangesNothing) {
  for (const char* key : {"k", "\x1b"}) {
    SCOPED_TRACE(key[0] == 'k' ? "a key" : "a lone Escape");
    HoldPoints holds("", "TARRY_STALE_EINTR=1");
    shell_.Type(holds.ShellPrefix() + LauncherLine("exit 3") + "\n");
    PausedInTheForeground();
    shell_.Type(key);
    ASSERT_TRUE(shell_.WaitUntil([&] {
      return !InPauseMode(shell_.Settings());
    })) << "the pause must end";
    ExpectEndedWith(3);
  }
}

}  // namespace
}  // namespace tarry
