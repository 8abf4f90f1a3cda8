// The Windows launcher in a console window of its own, as a desktop shortcut
// or an editor's run button starts it: `wine start /wait /unix` opens the
// window on a private X server (Xvfb), keys arrive as X key events
// (xdotool), and a helper of ours (console_tool.exe) attaches to the
// window's console to read what it shows and its input mode.
//
// Environment: TARRYRUN_WRAPPER (the Wine loader), TARRYRUN_LAUNCHER,
// TARRYRUN_CHILD, TARRYRUN_CONSOLE_TOOL, TARRYRUN_WINE_SESSION (the script
// that starts and stops the prefix's server), WINEPREFIX, and
// TARRYRUN_SCREENSHOTS (where a failed case leaves a picture of the screen).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const char kPrompt[] = "Press the any key...\n";
const char kUsage[] =
    "could not find bracketed commandline\n"
    "usage: tarryrun [command line]\n";
// What `start /wait` hands back for the launcher's -1.
const int kFailureStatus = 255;
// How often a case may start again when Wine gave its window a dead
// console, and how often the probe may try for a live one.
const int kCaseAttempts = 4;
const int kProbeAttempts = 6;

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

void SleepMs(int ms) { usleep((useconds_t)ms * 1000); }

long long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Starts argv with standard input from /dev/null and output to `log` (or
// /dev/null); returns the pid, or -1.
pid_t Spawn(const std::vector<std::string>& words, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const char* out = log.empty() ? "/dev/null" : log.c_str();
  posix_spawn_file_actions_addopen(&actions, 1, out,
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<std::string> copy = words;
  std::vector<char*> argv;
  for (std::string& word : copy) {
    argv.push_back(&word[0]);
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) !=
      0) {
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status of a program run to its end, -1 when it did not end
// normally.
int RunToEnd(const std::vector<std::string>& words,
             const std::string& log = "") {
  pid_t pid = Spawn(words, log);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// The standard output of a program run to its end.
std::string OutputOf(const std::vector<std::string>& words) {
  char path[] = "/tmp/tarryrun-window-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    return "";
  }
  close(fd);
  RunToEnd(words, path);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

std::string WindowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    c = c == '/' ? '\\' : c;
  }
  return windows;
}

std::string BaseName(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The private X server, and the Wine prefix's server with it.
class Desktop : public ::testing::Environment {
 public:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    char* argv[] = {
        (char*)"Xvfb",      (char*)"-displayfd", (char*)"3",
        (char*)"-screen",   (char*)"0",          (char*)"1024x768x24",
        (char*)"-nolisten", (char*)"tcp",        nullptr};
    ASSERT_EQ(posix_spawnp(&xvfb_, "Xvfb", &actions, nullptr, argv, environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    // Xvfb writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(ends[0], &c, 1) == 1 && c != '\n') {
      number += c;
    }
    close(ends[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    setenv("DISPLAY", (":" + number).c_str(), 1);
    ASSERT_EQ(RunToEnd({Env("TARRYRUN_WINE_SESSION"), "start",
                        Env("TARRYRUN_WRAPPER")}),
              0)
        << "the Wine prefix did not start";
  }

  void TearDown() override {
    RunToEnd({Env("TARRYRUN_WINE_SESSION"), "stop", Env("TARRYRUN_WRAPPER")});
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
    printf("[ window ] dead consoles met: %d by the probe, %d by a case\n",
           probeRetries, caseRetries);
  }

  static int probeRetries;
  static int caseRetries;

 private:
  pid_t xvfb_ = -1;
};
int Desktop::probeRetries = 0;
int Desktop::caseRetries = 0;

// Every console window of the display, by the class Wine gives it.
std::vector<std::string> ConsoleWindows() {
  std::istringstream ids(
      OutputOf({"xdotool", "search", "--onlyvisible", "--class", "conhost"}));
  std::vector<std::string> windows;
  for (std::string id; ids >> id;) {
    windows.push_back(id);
  }
  return windows;
}

struct Screen {
  bool attached = false;
  unsigned long mode = 0;
  std::string text;  // lines up to the cursor's, trailing blanks cut
};

Screen ReadScreen() {
  char path[] = "/tmp/tarryrun-screen-XXXXXX";
  int fd = mkstemp(path);
  Screen screen;
  if (fd < 0) {
    return screen;
  }
  close(fd);
  int status =
      RunToEnd({Env("TARRYRUN_WRAPPER"), Env("TARRYRUN_CONSOLE_TOOL"), "screen",
                BaseName(Env("TARRYRUN_LAUNCHER")), WindowsPath(path)});
  std::ifstream in(path);
  std::string first;
  if (status == 0 && std::getline(in, first) &&
      first.compare(0, 5, "mode:") == 0) {
    screen.attached = true;
    screen.mode = strtoul(first.c_str() + 5, nullptr, 16);
    std::stringstream rest;
    rest << in.rdbuf();
    screen.text = rest.str();
  }
  unlink(path);
  return screen;
}

// Starts the probe in a window of its own, the way the launcher starts,
// until its console works.
bool LiveConsoleAvailable() {
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    if (RunToEnd({Env("TARRYRUN_WRAPPER"), "start", "/wait", "/unix",
                  Env("TARRYRUN_CONSOLE_TOOL"), "alive"}) == 0) {
      return true;
    }
    ++Desktop::probeRetries;
    SleepMs(500);
  }
  return false;
}

struct WindowCase {
  const char* name;
  std::string bracket;            // the launcher's argument
  std::string shown;              // what the window shows before the prompt
  std::vector<std::string> keys;  // xdotool key names, in order
  int silentKeys;                 // how many of them must leave it waiting
  int status;                     // what `start /wait` hands back
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

std::string ChildBracket(const std::string& actions) {
  return "[" + WindowsPath(Env("TARRYRUN_CHILD")) + " " + actions + "]";
}

class WindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (HasFailure()) {
      Screenshot();
    }
    if (keeper_ > 0) {
      ReleaseKeeper();
    }
    if (launcher_ > 0) {
      // Whatever the outcome, leave no window behind for the next case: a
      // key ends a pause that still waits.
      std::vector<std::string> windows = ConsoleWindows();
      if (windows.size() == 1) {
        RunToEnd({"xdotool", "windowfocus", "--sync", windows[0]});
        RunToEnd({"xdotool", "key", "q"});
      }
      if (!WaitEnded(5000)) {
        kill(launcher_, SIGKILL);
        waitpid(launcher_, nullptr, 0);
      }
    }
  }

  void Screenshot() {
    std::string dir = Env("TARRYRUN_SCREENSHOTS");
    const ::testing::TestInfo* test =
        ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
      c = c == '/' ? '-' : c;
    }
    std::string file = (dir.empty() ? "." : dir) + "/window-" + name + ".png";
    RunToEnd({"import", "-window", "root", file});
    printf("[ window ] screenshot: %s\n", file.c_str());
  }

  // Starts the launcher in its window and waits for its pause: the prompt
  // shown and the input mode 0. A launcher that ends before its console was
  // ever seen alive met a dead console; the case then starts again.
  bool StartPaused(const std::string& bracket) {
    for (int attempt = 0; attempt < kCaseAttempts; ++attempt) {
      if (!LiveConsoleAvailable()) {
        ADD_FAILURE() << "Wine gave no working console in " << kProbeAttempts
                      << " tries";
        return false;
      }
      launcher_ = Spawn({Env("TARRYRUN_WRAPPER"), "start", "/wait", "/unix",
                         Env("TARRYRUN_LAUNCHER"), bracket},
                        "");
      bool seenAlive = false;
      for (long long end = NowMs() + 30000; NowMs() < end;) {
        screen_ = ReadScreen();
        seenAlive = seenAlive || screen_.attached;
        if (screen_.attached && screen_.mode == 0 &&
            screen_.text.find(kPrompt) != std::string::npos) {
          return true;
        }
        if (Ended()) {
          break;
        }
        SleepMs(200);
      }
      if (seenAlive || !Ended()) {
        ADD_FAILURE() << "the launcher did not reach its pause; screen:\n"
                      << screen_.text << "mode: " << screen_.mode;
        return false;
      }
      ++Desktop::caseRetries;
    }
    ADD_FAILURE() << "the launcher ended at once " << kCaseAttempts
                  << " times without a live console";
    return false;
  }

  // True once `start /wait` has returned; its status is then in status_.
  bool Ended() {
    if (ended_) {
      return true;
    }
    int status = 0;
    if (waitpid(launcher_, &status, WNOHANG) == launcher_) {
      ended_ = true;
      launcher_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return ended_;
  }

  bool WaitEnded(int ms) {
    for (long long end = NowMs() + ms; NowMs() < end; SleepMs(100)) {
      if (Ended()) {
        return true;
      }
    }
    return false;
  }

  // Focuses the launcher's window and presses one key in it.
  void Press(const std::string& key) {
    std::vector<std::string> windows = ConsoleWindows();
    ASSERT_EQ(windows.size(), 1u) << "expected one console window";
    RunToEnd({"xdotool", "windowfocus", "--sync", windows[0]});
    ASSERT_EQ(RunToEnd({"xdotool", "key", key}), 0) << "xdotool key " << key;
  }

  // Keys that must leave the pause waiting are pressed with the last one,
  // which ends it, right behind them, while a keeper of ours stays on the
  // window's console: it outlives the launcher and tells which characters
  // are still in the console's input once the launcher has ended. Only the
  // last key may have gone, so none is left; had an earlier one ended the
  // pause, the last would still be there.
  void Check(const WindowCase& c) {
    ASSERT_TRUE(StartPaused(c.bracket));
    EXPECT_EQ(screen_.text, c.shown + kPrompt + "\n");
    char dir[] = "/tmp/tarryrun-keep-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string go = std::string(dir) + "/go";
    if (c.silentKeys > 0) {
      keeperGo_ = go;
      keeper_ =
          Spawn({Env("TARRYRUN_WRAPPER"), Env("TARRYRUN_CONSOLE_TOOL"), "keep",
                 BaseName(Env("TARRYRUN_LAUNCHER")), WindowsPath(go)},
                "");
      ASSERT_GT(keeper_, 0);
      bool attached = false;
      bool gaveUp = false;
      for (long long end = NowMs() + 15000;
           !attached && !gaveUp && NowMs() < end; SleepMs(50)) {
        attached = access((go + "-attached").c_str(), F_OK) == 0;
        gaveUp = !attached && waitpid(keeper_, nullptr, WNOHANG) == keeper_;
      }
      if (gaveUp) {
        keeper_ = -1;
      }
      ASSERT_TRUE(attached) << "the keeper did not attach to the console"
                            << (gaveUp ? " (it gave up)" : "");
    }
    for (const std::string& key : c.keys) {
      ASSERT_NO_FATAL_FAILURE(Press(key));
    }
    ASSERT_TRUE(WaitEnded(15000)) << "the last key did not end the pause";
    EXPECT_EQ(status_, c.status);
    if (keeper_ > 0) {
      EXPECT_TRUE(ReleaseKeeper())
          << "the keeper could not read the console's input";
      std::ifstream in(go + "-left");
      std::stringstream left;
      left << in.rdbuf();
      EXPECT_EQ(left.str(), "")
          << "a key before the last one ended the pause: what was typed "
             "after it is still there";
      for (const char* made : {"-attached", "-left", ""}) {
        unlink((go + made).c_str());
      }
    }
    rmdir(dir);
    bool gone = false;
    for (long long end = NowMs() + 5000; !gone && NowMs() < end; SleepMs(100)) {
      gone = ConsoleWindows().empty();
    }
    EXPECT_TRUE(gone) << "the window stayed after the launcher ended";
  }

  // Lets the keeper go (it reports, then leaves the console); true where it
  // wrote its report.
  bool ReleaseKeeper() {
    std::ofstream(keeperGo_) << "go\n";
    int status = 0;
    bool reported = waitpid(keeper_, &status, 0) == keeper_ &&
                    WIFEXITED(status) && WEXITSTATUS(status) == 0;
    keeper_ = -1;
    return reported;
  }

  pid_t keeper_ = -1;
  std::string keeperGo_;
  pid_t launcher_ = -1;
  bool ended_ = false;
  int status_ = -1;
  Screen screen_;
};

class WindowCases : public WindowTest,
                    public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowCases, ShowsOutputThenPromptAndEndsOnAKey) { Check(GetParam()); }

std::vector<WindowCase> Cases() {
  std::string child = ChildBracket("write child-output\\n exit 3");
  return {
      {"Letter", child, "child-output\n", {"a"}, 0, 3},
      {"Enter", child, "child-output\n", {"Return"}, 0, 3},
      {"Escape", child, "child-output\n", {"Escape"}, 0, 3},
      // In a window Ctrl+C is a key like any other at the pause.
      {"CtrlC", child, "child-output\n", {"ctrl+c"}, 0, 3},
      {"NoCharacterKeys",
       child,
       "child-output\n",
       {"Shift_L", "Control_L", "Alt_L", "Caps_Lock", "Caps_Lock", "Up", "x"},
       6,
       3},
      {"StatusZero", ChildBracket("exit 0"), "", {"a"}, 0, 0},
      {"Usage",
       "no brackets here",
       kUsage,
       {"Shift_L", "a"},
       1,
       kFailureStatus},
      {"StartFailure",
       "[tarryrun-no-such-program arg]",
       "Could not start process: tarryrun-no-such-program arg\n",
       {"Control_L", "Return"},
       1,
       kFailureStatus},
  };
}

INSTANTIATE_TEST_SUITE_P(ConsoleWindow, WindowCases,
                         ::testing::ValuesIn(Cases()), [](const auto& info) {
                           return std::string(info.param.name);
                         });

// Ctrl+Break stays a signal in any input mode: the launcher ends at once,
// without its pause's end. Wine 8's console window turns no key into
// Ctrl+Break (ctrl+Pause reaches the program neither as the event nor as a
// key), so the event comes as the console sends it for that key: to every
// process on the console, from one that the command left behind there
// (the helper child's breaker), once the pause has begun. Where the console
// refuses to send it (Wine 8.0 fails GenerateConsoleCtrlEvent for
// CTRL_BREAK_EVENT with ERROR_INVALID_HANDLE, though it sends
// CTRL_C_EVENT), the case says so and skips; it runs under a Wine that
// sends the event.
TEST_F(WindowTest, CtrlBreakEndsAtOnce) {
  char dir[] = "/tmp/tarryrun-break-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string go = std::string(dir) + "/go";
  const std::string sent = go + "-sent";
  ASSERT_TRUE(
      StartPaused(ChildBracket("breaker " + WindowsPath(go) + " exit 3")));
  std::ofstream(go) << "go\n";
  std::string result;
  for (long long end = NowMs() + 15000; result.empty() && NowMs() < end;
       SleepMs(100)) {
    std::ifstream in(sent);
    std::getline(in, result);
  }
  unlink(go.c_str());
  unlink(sent.c_str());
  rmdir(dir);
  ASSERT_FALSE(result.empty()) << "the breaker did not run";
  if (result != "sent") {
    GTEST_SKIP() << "this Wine's console sends no Ctrl+Break ("
                 << "GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT) " << result
                 << ") and its window turns no key into one; the case runs "
                    "under a Wine that sends it";
  }
  EXPECT_TRUE(WaitEnded(15000)) << "Ctrl+Break must end the launcher";
  EXPECT_NE(status_, 3) << "Ctrl+Break ended the launcher as a key would";
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new Desktop);
  return RUN_ALL_TESTS();
}
