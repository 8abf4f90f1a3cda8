// The launcher driven through a real terminal, with real files and pipes.
// The same suite runs natively and against the Windows build under Wine.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "pty_harness.h"

namespace tarry {
namespace {

const std::string kUsage =
    "could not find bracketed commandline\n"
    "usage: tarryrun [command line]\n";
const std::string kPrompt = "Press the any key...\n";

bool UnderWine() { return TheTarget().UnderWine(); }

// One word for the helper child holding backslash escapes. Wine builds the
// Windows command line from its own arguments and escapes any quote in
// them, so under Wine the word goes unquoted (it must then hold no blank).
std::string Word(const std::string& text) {
  return UnderWine() ? text : "'" + text + "'";
}

// The launcher's failure status as the calling process sees it.
int FailureStatus() { return 255; }

void ExpectTerminalRestored(const Outcome& o) {
  EXPECT_TRUE(SameSettings(o.before, o.after))
      << "terminal settings changed by the run";
}

Launch WithArgs(std::initializer_list<std::string> args) {
  Launch launch;
  launch.args = args;
  launch.typedAtPause = "k";
  return launch;
}

Outcome RunChecked(const Launch& launch) {
  Outcome o = Run(launch);
  EXPECT_FALSE(o.timedOut) << "screen so far: " << o.screen;
  return o;
}

// ---- The three paths: exact bytes and status ----

// Wine draws its console with cursor moves and line erases wherever a line
// wraps or ends in blanks; such text is compared through a file only.
bool DrawnVerbatim(const std::string& text) {
  if (!UnderWine()) {
    return true;
  }
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    if (end - start >= 80 || (end > start && text[end - 1] == ' ')) {
      return false;
    }
  }
  return true;
}

// A failure path: the message, then the prompt, then status -1, both on
// the terminal and, byte for byte, in a file that standard output goes to.
void ExpectMessageThenPause(const std::vector<std::string>& args,
                            const std::string& message,
                            const std::vector<std::string>& environment = {}) {
  Launch onTerminal = WithArgs({});
  onTerminal.args = args;
  onTerminal.environment = environment;
  if (DrawnVerbatim(message)) {
    Outcome o = RunChecked(onTerminal);
    EXPECT_EQ(o.screen, OnTerminal(message + kPrompt));
    EXPECT_EQ(o.exitStatus, FailureStatus());
    ExpectTerminalRestored(o);
  }
  Launch toFile = onTerminal;
  toFile.output = Output::kFile;
  Outcome o = RunChecked(toFile);
  EXPECT_EQ(o.outputFile, message + kPrompt);
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};

class UsagePath : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsagePath, PrintsUsageThenPausesAndFails) {
  ExpectMessageThenPause(GetParam().args, kUsage);
}

INSTANTIATE_TEST_SUITE_P(
    NoBracketedCommand, UsagePath,
    ::testing::Values(UsageCase{"NoArguments", {}},
                      UsageCase{"NoBrackets", {"ls", "-l"}},
                      UsageCase{"OnlyOpen", {"[ls", "-l"}},
                      UsageCase{"OnlyClose", {"ls", "-l]"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In a case's command and PATH, "{dir}" stands for a directory holding
// "no-exec", a file no one may run.
struct StartFailureCase {
  const char* name;
  std::string command;  // between the brackets
  bool posixOnly;
  bool childStarts;  // the failure comes from a started child's exec
  std::string path;  // PATH for the launcher, if given
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

std::string WithDir(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) {
    text.replace(at, 5, dir);
  }
  return text;
}

// Each case with the launcher as it is, and with its vfork made a fork.
class StartFailurePath
    : public ::testing::TestWithParam<std::tuple<StartFailureCase, bool>> {
 protected:
  void SetUp() override {
    std::ofstream(dir_ / "no-exec") << "echo ran\n";
    ASSERT_EQ(chmod((dir_ / "no-exec").c_str(), 0644), 0);
  }
  TempDir dir_{"tarryrun-start"};
};

TEST_P(StartFailurePath, NamesTheCommandThenPausesAndFails) {
  const StartFailureCase& c = std::get<0>(GetParam());
  const bool vforkAsFork = std::get<1>(GetParam());
  if (c.posixOnly && UnderWine()) {
    GTEST_SKIP() << "shell quoting rules belong to the POSIX build only";
  }
  std::vector<std::string> environment;
  if (!c.path.empty()) {
    environment.push_back("PATH=" + WithDir(c.path, dir_.Path()));
  }
  if (vforkAsFork) {
    if (UnderWine()) {
      GTEST_SKIP() << OnlyPosix("Windows starts a process without vfork");
    }
    // Only a launcher that runs through the dynamic loader takes a library.
    if (!HoldPoints::Possible()) {
      GTEST_SKIP() << HoldPoints::WhyNot();
    }
    environment.push_back("LD_PRELOAD=" +
                          TheTarget().BesideChild("vfork_as_fork.so"));
    environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  }
  const std::string command = WithDir(c.command, dir_.Path());
  ExpectMessageThenPause({"[" + command + "]"},
                         "Could not start process: " + command + "\n",
                         environment);
}

const StartFailureCase kStartFailures[] = {
    {"Empty", "", false, false, ""},
    {"OnlyBlanks", "   ", false, false, ""},
    {"UnterminatedQuote", "echo 'never closed", true, false, ""},
    {"EmptyWord", "'' a", true, true, ""},
    {"NoSuchProgram", "tarryrun-no-such-program a b", false, true, ""},
    {"NoSuchPath", "/no/such/dir/prog --flag", false, true, ""},
    {"Directory", "/", true, true, ""},
    {"NotExecutable", "/dev/null", true, true, ""},
    {"NotExecutableFile", "{dir}/no-exec", true, true, ""},
    {"RefusedPathEntry", "no-exec", true, true, "/no/such:{dir}:/usr/bin:/bin"},
    {"PercentPrintedAsIs", "/no/such/%s%d%n%%x", false, true, ""},
};

std::string CaseName(
    const ::testing::TestParamInfo<std::tuple<StartFailureCase, bool>>& info) {
  return std::get<0>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(CommandCannotStart, StartFailurePath,
                         ::testing::Combine(::testing::ValuesIn(kStartFailures),
                                            ::testing::Values(false)),
                         CaseName);

// Where vfork is a fork (valgrind, QEMU's user-mode emulator), the child
// shares no memory with the launcher: only the cases whose failure comes
// from a started child tell anything there.
std::vector<StartFailureCase> FailuresInTheChild() {
  std::vector<StartFailureCase> cases;
  for (const StartFailureCase& c : kStartFailures) {
    if (c.childStarts) {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    VforkAsFork, StartFailurePath,
    ::testing::Combine(::testing::ValuesIn(FailuresInTheChild()),
                       ::testing::Values(true)),
    CaseName);

// The message holds at most 485 bytes of the command text: a text of
// exactly that many is whole, one byte more is cut, and so is any longer
// one, up to the longest a command line holds. The plain texts go to the
// terminal and a file alike; hostile ones (every byte a command text can
// hold but NUL and "]": control bytes, newlines and tabs, high bytes and
// printf directives) go to a file and run natively.
struct CutCase {
  size_t size;
  bool hostile;
};

std::string HostileCommandText(size_t size) {
  std::string pattern = "%s%n%x%%%.9999s\t\n";
  for (int c = 1; c < 0x20; ++c) {
    pattern += (char)c;
  }
  for (int c = 0x21; c < 0x100; ++c) {
    pattern += c == ']' ? '[' : (char)c;
  }
  std::string text = "/no/such/";
  while (text.size() < size) {
    text += pattern;
  }
  return text.substr(0, size);
}

class CommandTextCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CommandTextCut, TheMessageHoldsAtMost485Bytes) {
  const CutCase& c = GetParam();
  if (!c.hostile) {
    std::string command = "/no/such/" + std::string(c.size - 9, 'a');
    ExpectMessageThenPause(
        {"[" + command + "]"},
        "Could not start process: " + command.substr(0, 485) + "\n");
    return;
  }
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "a Windows command line holds at most 32,767 "
        "characters, and Wine recodes bytes above 0x7F through "
        "the ANSI code page: the plain texts run under Wine");
  }
  std::string command = HostileCommandText(c.size);
  Launch launch = WithArgs({"[" + command + "]"});
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile, "Could not start process: " + command.substr(0, 485) +
                              "\n" + kPrompt);
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

INSTANTIATE_TEST_SUITE_P(
    StartFailure, CommandTextCut,
    ::testing::Values(CutCase{485, false}, CutCase{486, false},
                      CutCase{600, false}, CutCase{486, true},
                      CutCase{4096, true}, CutCase{120 * 1024, true}),
    [](const auto& info) {
      return (info.param.hostile ? "Hostile" : "Plain") +
             std::to_string(info.param.size);
    });

// ---- Launch and exit status ----

struct StatusCase {
  const char* name;
  std::string actions;
  int status;
  bool posixOnly;
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, ChildStatusPassesThrough) {
  const StatusCase& c = GetParam();
  if (c.posixOnly && UnderWine()) {
    GTEST_SKIP() << "Windows has no signals; statuses are checked 32 bits "
                    "wide by the Windows status suite";
  }
  Outcome o = RunChecked(WithArgs({ChildBracket(c.actions)}));
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exitStatus, c.status);
  ExpectTerminalRestored(o);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ExitStatus,
    ::testing::Values(StatusCase{"Zero", "exit 0", 0, false},
                      StatusCase{"One", "exit 1", 1, false},
                      StatusCase{"Three", "exit 3", 3, false},
                      StatusCase{"NotFoundStyle", "exit 127", 127, false},
                      StatusCase{"Max", "exit 255", 255, false},
                      StatusCase{"KilledBySigkill", "kill 9", 128 + 9, true},
                      StatusCase{"KilledBySigterm", "kill 15", 128 + 15, true},
                      StatusCase{"KilledBySigsegv", "kill 11", 128 + 11, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Launch, PromptFollowsTheChildOutput) {
  Outcome o = RunChecked(WithArgs(
      {ChildBracket("write " + Word("first\\nsecond\\n") + " exit 4")}));
  EXPECT_EQ(o.screen, OnTerminal("first\nsecond\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, 4);
}

TEST(Launch, QuotedArgumentsReachTheChildIntact) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "on Windows the child parses its own command line; "
        "the raw-line suite covers it");
  }
  Outcome o = RunChecked(
      WithArgs({ChildBracket("args 'a  b' \"c \\\"d\\\"\" e\\ f '' $HOME *")}));
  EXPECT_EQ(o.screen,
            OnTerminal("<" + TheTarget().child +
                       "><args><a  b><c \"d\"><e f><><$HOME><*>\n" + kPrompt));
}

TEST(Launch, BracketSplitOverSeveralArgumentsIsJoinedBySpaces) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "Wine quotes each argument when it builds the command "
        "line");
  }
  Outcome o = RunChecked(WithArgs(
      {"[" + TheTarget().child, "write", "'joined\\n'", "exit", "6]"}));
  EXPECT_EQ(o.screen, OnTerminal("joined\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, 6);
}

TEST(Launch, ChildInheritsDescriptorsAndDefaultSignals) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "descriptors and signal dispositions are POSIX notions");
  }
  Launch launch = WithArgs({ChildBracket("fds sigpipe")});
  launch.extraInheritedFd = 7;
  Outcome o = RunChecked(launch);
  // Only the descriptor the caller left open: nothing of the launcher's own.
  EXPECT_EQ(o.screen, OnTerminal("fds:7\nsigpipe:default\n" + kPrompt));
}

// A program file without a "#!" line runs through /bin/sh, as execvp and
// every shell run it, found by its path or on PATH.
TEST(Launch, FileWithoutInterpreterLineRunsAsAShellScript) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("shell scripts belong to the POSIX build");
  }
  TempDir dir("tarryrun-script");
  std::string script = dir / "plain-script";
  {
    std::ofstream file(script);
    file << "printf 'script:%s\\n' \"$*\"\nexit 6\n";
  }
  chmod(script.c_str(), 0755);
  for (bool onPath : {false, true}) {
    Launch launch = WithArgs(
        {std::string("[") + (onPath ? "plain-script" : script) + " a b]"});
    if (onPath) {
      launch.environment = {"PATH=/no/such/dir:" + dir.Path() +
                            ":/usr/bin:/bin"};
    }
    Outcome o = RunChecked(launch);
    EXPECT_EQ(o.screen, OnTerminal("script:a b\n" + kPrompt)) << onPath;
    EXPECT_EQ(o.exitStatus, 6) << onPath;
  }
}

// ---- The pause ----

struct KeyCase {
  const char* name;
  std::string key;
  const char* wineDiffers;  // why the case cannot run under Wine, or null
};

class PauseKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PauseKey, OneKeyEndsThePauseUnechoedAndKeepsTheStatus) {
  const KeyCase& c = GetParam();
  if (c.wineDiffers != nullptr && UnderWine()) {
    GTEST_SKIP() << c.wineDiffers;
  }
  Launch launch = WithArgs({ChildBracket("exit 3")});
  launch.typedAtPause = c.key;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt)) << "the key must not be echoed";
  EXPECT_TRUE(o.exited) << "the key must not act as a signal";
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_EQ(o.terminalLeft, "") << "the key is consumed";
  ExpectTerminalRestored(o);
}

const char kWineCtrlC[] =
    "Wine 8 ends the program on Ctrl+C in input mode 0 instead of "
    "delivering it as the character 0x03";

const char kWineCtrlBackslash[] =
    "Wine 8 takes the terminal's quit key, Ctrl+\\, as Ctrl+Break and ends "
    "the program";
const char kWineCtrlZ[] =
    "Wine 8 delivers no character for the terminal's suspend key, Ctrl+Z, "
    "so the read goes on waiting";

INSTANTIATE_TEST_SUITE_P(
    Keys, PauseKey,
    ::testing::Values(
        KeyCase{"Letter", "x", nullptr}, KeyCase{"Enter", "\r", nullptr},
        KeyCase{"Space", " ", nullptr}, KeyCase{"CtrlC", "\x03", kWineCtrlC},
        KeyCase{"CtrlBackslash", "\x1c", kWineCtrlBackslash},
        KeyCase{"CtrlZ", "\x1a", kWineCtrlZ}, KeyCase{"CtrlS", "\x13", nullptr},
        KeyCase{"CtrlD", "\x04", nullptr},
        KeyCase{"HighByte", "\xe9", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A key that sends several bytes is one key: the pause takes all of its
// bytes and nothing after them. "M" marks what the next reader of the
// terminal (the shell) must see first and whole.
struct WholeKeyCase {
  const char* name;
  std::string typed;       // at the pause
  std::string typedLater;  // once the launcher has ended
  std::string left;
};

void PrintTo(const WholeKeyCase& c, std::ostream* os) { *os << c.name; }

class WholeKey : public ::testing::TestWithParam<WholeKeyCase> {};

TEST_P(WholeKey, ThePauseTakesExactlyOneKey) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "a Windows console delivers keys as characters; the "
        "bytes of one key belong to a POSIX terminal");
  }
  const WholeKeyCase& c = GetParam();
  Launch launch = WithArgs({ChildBracket("exit 3")});
  launch.typedAtPause = c.typed;
  // Where the key is cut off or a lone Escape, the pause must end by itself
  // once the rest fails to come: what follows is typed only after that.
  launch.typedLater = c.typedLater;
  launch.typedLaterWhen = Launch::Later::kEnded;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.exitStatus, 3);
  // Keys typed after the launcher has ended meet the terminal's own echo.
  EXPECT_EQ(o.screen, OnTerminal(kPrompt) + c.typedLater)
      << "nothing of the key is echoed";
  EXPECT_EQ(o.terminalLeft, c.left);
  ExpectTerminalRestored(o);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WholeKey,
    ::testing::Values(
        WholeKeyCase{"TwoByteCharacter", "\xC3\xA9M", "", "M"},
        WholeKeyCase{"ThreeByteCharacter", "\xE6\x97\xA5M", "", "M"},
        WholeKeyCase{"FourByteCharacter", "\xF0\x9F\x98\x80M", "", "M"},
        WholeKeyCase{"Up", "\x1b[AM", "", "M"},
        WholeKeyCase{"F5", "\x1b[15~M", "", "M"},
        WholeKeyCase{"ShiftF5", "\x1b[15;2~M", "", "M"},
        WholeKeyCase{"HomeAsSs3", "\x1bOHM", "", "M"},
        WholeKeyCase{"AltX", "\x1bxM", "", "M"},
        WholeKeyCase{"AltEAcute", "\x1b\xC3\xA9M", "", "M"},
        WholeKeyCase{"AltOne",
                     "\x1b"
                     "1M",
                     "", "M"},
        // Alt with a key that sends a sequence (rxvt's Alt+Up), the Linux
        // console's F1, rxvt's Shift+Delete, Shift+F1 as SS3 with a
        // modifier.
        WholeKeyCase{"AltUp", "\x1b\x1b[AM", "", "M"},
        WholeKeyCase{"LinuxF1", "\x1b[[AM", "", "M"},
        WholeKeyCase{"RxvtShiftDelete", "\x1b[3$M", "", "M"},
        WholeKeyCase{"ShiftF1AsSs3", "\x1bO2PM", "", "M"},
        WholeKeyCase{"Ss3LastParameterByte", "\x1bO?PM", "", "M"},
        // The edges of each byte range.
        WholeKeyCase{"FirstTwoByteLead", "\xC2\xA9M", "", "M"},
        WholeKeyCase{"LastTwoByteLead", "\xDF\x80M", "", "M"},
        WholeKeyCase{"LastThreeByteLead", "\xEF\xBF\xBDM", "", "M"},
        WholeKeyCase{"FirstThreeByteLead", "\xE0\xA4\x85M", "", "M"},
        WholeKeyCase{"LastFourByteLead", "\xF4\x80\x80\x80M", "", "M"},
        WholeKeyCase{"NoLeadAboveF4", "\xF5M", "", "M"},
        WholeKeyCase{"CsiWithAnIntermediate", "\x1b[ AM", "", "M"},
        WholeKeyCase{"CsiEnd", "\x1b[1FM", "", "M"},
        WholeKeyCase{"CsiLowestFinal", "\x1b[@M", "", "M"},
        WholeKeyCase{"CsiLastParameterByte", "\x1b[?5AM", "", "M"},
        WholeKeyCase{"Ss3FirstParameterByte", "\x1bO0PM", "", "M"},
        WholeKeyCase{"Ss3ByteBelowTheParameters", "\x1bO/M", "", "M"},
        // After "ESC [ [" one byte ends the key, whatever it is; a "[" later
        // on is a final byte like any other.
        WholeKeyCase{"LinuxF1ThenAParameterByte", "\x1b[[1M", "", "M"},
        WholeKeyCase{"CsiEndingInABracket", "\x1b[1[M", "", "M"},
        // Alt comes once: after two Escapes a third is the key's last byte.
        WholeKeyCase{"ThreeEscapes", "\x1b\x1b\x1bM", "", "M"},
        // More parameter bytes than any key sends (a digit held down after
        // Alt+[): the pause takes 16 of them and waits for no more.
        WholeKeyCase{"CsiLongerThanAnyKey",
                     "\x1b[" + std::string(20, '1') + "M", "", "1111M"},
        WholeKeyCase{"Ss3LongerThanAnyKey",
                     "\x1bO" + std::string(20, '1') + "M", "", "1111M"},
        WholeKeyCase{"LoneEscape", "\x1b", "M", "M"},
        WholeKeyCase{"EscapeThenAKeyLater", "\x1b", "xM", "xM"},
        // Cut off: the pause ends once the rest fails to come.
        WholeKeyCase{"CutOffCharacter", "\xE6\x97", "M", "M"},
        WholeKeyCase{"CutOffSequence", "\x1b[1;", "M", "M"},
        // A byte that cannot continue the key ends it and goes with it.
        WholeKeyCase{"CsiBrokenByAControl", "\x1b[1\rM", "", "M"},
        WholeKeyCase{"BrokenCharacter",
                     "\xC3"
                     "AM",
                     "", "M"},
        WholeKeyCase{"StrayContinuationByte", "\xA9M", "", "M"},
        WholeKeyCase{"CharacterBrokenByALetter",
                     "\xE6"
                     "AM",
                     "", "M"},
        WholeKeyCase{"CharacterBrokenByALead", "\xE6\xC3\xA9M", "", "\xA9M"}),
    [](const auto& info) { return std::string(info.param.name); });

// Keys typed while the command runs: it says it is ready, the keys go in,
// and only then does it end.
Launch TypedWhileTheCommandRuns(const Gate& gate, const std::string& keys) {
  Launch launch =
      WithArgs({ChildBracket("write ready await " + gate.Path() + " exit 5")});
  launch.startShows = "ready";
  launch.typedAtStart = keys;
  launch.startGate = &gate;
  launch.typedAtPause = "";
  return launch;
}

TEST(Pause, TypeaheadKeepsAllButTheFirstKey) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "Wine's console takes all typed input off the terminal");
  }
  Gate gate;
  Launch launch = TypedWhileTheCommandRuns(gate, "\x1b[Aab");
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.exitStatus, 5);
  EXPECT_EQ(o.terminalLeft, "ab");
  ExpectTerminalRestored(o);
}

TEST(Pause, KeysTypedDuringTheChildEndItAtOnceTakingOneByte) {
  Gate gate;
  Outcome o = RunChecked(TypedWhileTheCommandRuns(gate, "ab"));
  EXPECT_EQ(o.exitStatus, 5);
  // The terminal echoed the keys while the child ran in line mode.
  EXPECT_EQ(o.screen, OnTerminal("readyab" + kPrompt));
  if (!UnderWine()) {
    // Wine's console takes all typed input off the terminal into its own
    // buffer, so what stays unread cannot be seen from here.
    EXPECT_EQ(o.terminalLeft, "b");
  }
  ExpectTerminalRestored(o);
}

TEST(Pause, TerminalRestoredWhenKilledWhilePaused) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "POSIX signals end a Wine process without Windows code "
        "running");
  }
  // Also at the pause after the usage message, where no command ran.
  for (bool usage : {false, true}) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
      SCOPED_TRACE(std::to_string(signal) + (usage ? ", after the usage" : ""));
      Launch launch = WithArgs({});
      if (!usage) {
        launch.args = {ChildBracket("exit 2")};
      }
      launch.typedAtPause = "";
      launch.signalAtPause = signal;
      Outcome o = RunChecked(launch);
      EXPECT_TRUE(o.pauseSeen);
      EXPECT_EQ(o.termSignal, signal) << "ends by the same signal";
      ExpectTerminalRestored(o);
    }
  }
}

// ---- What the caller and the child leave behind ----

const char kPosixOnly[] =
    "descriptor flags, terminal settings and signal dispositions are POSIX "
    "notions";

// The key comes only once the launcher sleeps in its wait for one, so a
// pause that did not wait has ended without it and leaves it unread.
Launch KeyLateAfter(const std::string& actions) {
  Launch launch = WithArgs({ChildBracket(actions)});
  launch.typedAtPause = "";
  launch.typedLater = "k";
  return launch;
}

// The pause of a child ending with 3 waited for the late key and took it.
void ExpectWaitedForTheLateKey(const Outcome& o) {
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_EQ(o.terminalLeft, "") << "the pause ended before the key";
}

TEST(LeftBehind, NonBlockingInputStillWaitsForAKey) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Outcome o = RunChecked(KeyLateAfter("nonblock exit 3"));
  ExpectWaitedForTheLateKey(o);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
}

TEST(LeftBehind, RawTerminalWithReadsThatWaitForNothingStillPauses) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Outcome o = RunChecked(KeyLateAfter("tty raw-min0 exit 3"));
  ExpectWaitedForTheLateKey(o);
  // The child's settings come back exactly, reads that wait for nothing
  // included.
  EXPECT_EQ(o.after.c_cc[VMIN], 0);
  EXPECT_EQ(o.after.c_lflag & (ICANON | ECHO | ISIG), 0u);
}

TEST(LeftBehind, HalfRawTerminalsStillTakeOneKeyUnechoed) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  struct Case {
    const char* mode;
    tcflag_t left;  // of ICANON, ECHO and ISIG, what the child left on
  };
  for (const Case& c : {Case{"cbreak", ISIG}, Case{"noecho-nosig", ICANON}}) {
    SCOPED_TRACE(c.mode);
    Launch launch =
        WithArgs({ChildBracket(std::string("tty ") + c.mode + " exit 3")});
    // Ctrl+C is a key at the pause: it ends it and keeps the status.
    launch.typedAtPause = "\x03M";
    Outcome o = RunChecked(launch);
    EXPECT_TRUE(o.pauseSeen);
    EXPECT_EQ(o.exitStatus, 3);
    EXPECT_EQ(o.terminalLeft, "M") << "exactly one key is taken";
    EXPECT_EQ(o.screen, OnTerminal(kPrompt)) << "nothing is echoed";
    EXPECT_EQ(o.after.c_lflag & (ICANON | ECHO | ISIG), c.left)
        << "the child's settings come back";
  }
}

// Reads that fail for good end the pause; only EINTR and EAGAIN are waited
// on. A directory fails every read with EISDIR.
TEST(LeftBehind, InputThatCannotBeReadEndsThePause) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Launch launch = WithArgs({ChildBracket("exit 3")});
  launch.input = Input::kDirectory;
  launch.expectPause = false;
  launch.timeoutMs = 5000;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 3);
}

// A pipe that a child left non-blocking reaches its end during the pause:
// the pause ends there, and while it waits it sleeps rather than spins.
TEST(LeftBehind, NonBlockingPipeWaitsAsleepThenEndsAtItsEnd) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Launch launch = WithArgs({ChildBracket("nonblock exit 3")});
  launch.input = Input::kPipe;
  // The time is what is measured: a second of waiting.
  launch.closeInputAfterMs = 1000;
  launch.expectPause = false;
  launch.timeoutMs = 6000;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 3);
  // A spinning wait burns the whole second; a sleeping one next to nothing.
  EXPECT_LT(o.cpuMs, 300) << "the pause must not spin while it waits";
}

// The terminal left non-blocking by the command, and no descriptor left for
// the pause's watch of it (a limit of three open files, the standard ones,
// set once the command runs): the pause reads the terminal without one,
// and where a read finds nothing yet it sleeps until input comes rather
// than spin or wait on nothing; the key ends it.
TEST(LeftBehind, NonBlockingInputWithNoDescriptorForAWatchSleepsUntilTheKey) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << "the limit would bind the emulator's own files too (the "
                    "native and static builds run this case)";
  }
  Gate gate;
  Session session({TheTarget().launcher,
                   ChildBracket("nonblock await " + gate.Path() + " exit 3")});
  pid_t launcher = session.Pid();
  ASSERT_TRUE(session.WaitUntil([&] {
    return SleepsIn(launcher, {"do_sigtimedwait", "do_wait"});
  })) << "the launcher must wait for its command: "
      << WaitChannel(launcher);
  struct rlimit limit;
  ASSERT_EQ(prlimit(launcher, RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = 3;
  ASSERT_EQ(prlimit(launcher, RLIMIT_NOFILE, &limit, nullptr), 0);
  gate.Open();
  ASSERT_TRUE(session.WaitFor(OnTerminal(kPrompt))) << session.Screen();
  ASSERT_TRUE(session.WaitUntil([&] {
    return !SignalOnItsWay(launcher) &&
           SleepsIn(launcher, {"poll_schedule_timeout", "do_sys_poll"});
  })) << "the pause must sleep until input comes: "
      << WaitChannel(launcher);
  session.Type("k");
  EXPECT_EQ(session.ExitStatus(), 3) << "the key must end the pause";
}

// A pipe that a child left non-blocking and empty, its writer still open:
// the pause waits for what comes next and takes one byte of it, as from a
// blocking pipe.
TEST(LeftBehind, NonBlockingPipeWaitsForItsNextByte) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Launch launch = WithArgs({ChildBracket("nonblock exit 3")});
  launch.input = Input::kPipe;
  launch.pipedLater = "kx";
  launch.expectPause = false;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 3);
  EXPECT_EQ(o.inputLeft, "x") << "the pause ended before the byte came";
}

const char kEmulatorAddressSpace[] =
    "a limit on the address space binds the emulator's own process, which "
    "maps itself and the guest's whole address space: far more than the "
    "launcher needs on a real machine (the native, static and asan-free "
    "builds run this case)";
const char kSanitizerAddressSpace[] =
    "AddressSanitizer reserves more address space than the limit (the "
    "native and static builds run this case)";

// With too little memory to rebuild the command line, the launcher finds
// no command in what it could rebuild, and says so; it does not crash.
TEST(LeftBehind, NoMemoryForTheCommandLineGivesTheUsage) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().sanitized) {
    GTEST_SKIP() << kSanitizerAddressSpace;
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << kEmulatorAddressSpace;
  }
  // 1.2 MB of arguments (one argument holds at most 128 KiB).
  Launch launch = WithArgs({"[" + std::string(100000, 'x')});
  for (int i = 0; i < 11; ++i) {
    launch.args.push_back(std::string(100000, 'y'));
  }
  launch.args.push_back("]");
  // Room to start with the arguments on the stack, not for their copy: a
  // dynamic launcher maps its C library too, a static one only itself.
  launch.addressSpaceKb = TheTarget().staticLauncher ? 2200 : 4000;
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile, kUsage + kPrompt);
  EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

// Room for the copy of the command line but not for the start's own block
// (the words and the search, about six times the text): the start fails
// with its message, and the launcher does not crash.
TEST(LeftBehind, NoMemoryToStartGivesTheFailureMessage) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().sanitized) {
    GTEST_SKIP() << kSanitizerAddressSpace;
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << kEmulatorAddressSpace;
  }
  Launch launch = WithArgs({"[/bin/true"});
  for (int i = 0; i < 12; ++i) {
    launch.args.push_back(std::string(100000, 'y'));
  }
  launch.args.push_back("]");
  launch.addressSpaceKb = TheTarget().staticLauncher ? 5000 : 7000;
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
  EXPECT_EQ(o.exitStatus, FailureStatus());
  EXPECT_EQ(o.outputFile.rfind("Could not start process: /bin/true yyy", 0), 0u)
      << o.outputFile.substr(0, 80);
  ASSERT_GE(o.outputFile.size(), kPrompt.size());
  EXPECT_EQ(o.outputFile.substr(o.outputFile.size() - kPrompt.size()), kPrompt);
}

// No descriptor left for the pipe that reports the start (a limit of four,
// three of them the standard ones): the start fails with its message.
TEST(LeftBehind, NoDescriptorsToStartGivesTheFailureMessage) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << "sh would run the launcher outside the emulator (the "
                    "native and static builds run this case)";
  }
  Launch launch;
  launch.program = "sh";
  launch.args = {"-c", "ulimit -n 4 && exec \"$0\" \"$@\"",
                 TheTarget().launcher, "[/bin/true]"};
  launch.typedAtPause = "k";
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
  EXPECT_EQ(o.exitStatus, FailureStatus());
  EXPECT_EQ(o.outputFile, "Could not start process: /bin/true\n" + kPrompt);
}

// No open files allowed at all (a limit of 0, as "ulimit -n 0" leaves a
// static launcher; set here once this one has loaded its libraries): poll
// refuses the wait for the rest of a key (EINVAL), and an Escape that came
// alone still ends the pause, as where its rest does not come.
TEST(LeftBehind, WithNoOpenFilesAllowedAnEscapeStillEndsThePause) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << "the limit would bind the emulator's own files too (the "
                    "native and static builds run this case)";
  }
  Session session({TheTarget().launcher, ChildBracket("exit 3")});
  pid_t launcher = session.Pid();
  ASSERT_TRUE(session.WaitUntil([&] {
    return SleepsIn(launcher, {"do_epoll_wait", "wait_woken", "n_tty_read"});
  })) << session.Screen();
  struct rlimit limit;
  ASSERT_EQ(prlimit(launcher, RLIMIT_NOFILE, nullptr, &limit), 0);
  limit.rlim_cur = 0;
  ASSERT_EQ(prlimit(launcher, RLIMIT_NOFILE, &limit, nullptr), 0);
  session.Type("\x1b");
  EXPECT_EQ(session.ExitStatus(), 3) << "the pause must end";
}

// Standard output takes nothing: each write returns 0 (the library makes
// it so, as a device or a FUSE file system may answer), with errno as an
// earlier call that failed left it. The launcher gives the prompt up rather
// than write it again for ever, and still pauses.
TEST(LeftBehind, AnOutputThatTakesNothingIsGivenUp) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (!HoldPoints::Possible()) {
    GTEST_SKIP() << HoldPoints::WhyNot();
  }
  for (int left : {EAGAIN, EINTR}) {
    SCOPED_TRACE(strerror(left));
    Session session({TheTarget().launcher, ChildBracket("exit 3")},
                    {"LD_PRELOAD=" + TheTarget().BesideChild("hold_points.so"),
                     "ASAN_OPTIONS=verify_asan_link_order=0",
                     "TARRY_WRITE_NOTHING=" + std::to_string(left)});
    ASSERT_TRUE(session.WaitUntil([&] {
      return (session.Settings().c_lflag & (ICANON | ECHO | ISIG)) == 0;
    })) << "the launcher must reach its pause";
    session.Type("k");
    EXPECT_EQ(session.ExitStatus(), 3) << session.Screen();
    EXPECT_EQ(session.Screen(), "");
  }
}

// Without PATH in its environment the command is searched for where
// execvp would search: /bin, then /usr/bin.
TEST(LeftBehind, WithoutPathTheCommandIsFoundInTheDefaultPlaces) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  if (TheTarget().emulated) {
    GTEST_SKIP() << "env would run the launcher outside the emulator (the "
                    "native and static builds run this case)";
  }
  Launch launch;
  launch.program = "env";
  launch.args = {"-u", "PATH", TheTarget().launcher, "[sh -c \"exit 3\"]"};
  launch.typedAtPause = "k";
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.exited) << "ended by signal " << o.termSignal;
  EXPECT_EQ(o.exitStatus, 3) << o.screen;
}

// The terminal after a child that took it for a group of its own (and
// says so: "owner:yes"), in the cases that a shell meets: the group lives
// on through a grandchild, the grandchild's own group is gone, and standard
// output is a file. What lives on does so until the test has seen the
// launcher's pause ({gate} in the actions).
struct TakeBackCase {
  const char* name;
  std::string actions;
  Output output;
};

class TakeBack : public ::testing::TestWithParam<TakeBackCase> {};

TEST_P(TakeBack, TheLauncherPausesInTheForeground) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  const TakeBackCase& c = GetParam();
  Gate gate;
  std::string actions = c.actions;
  size_t at = actions.find("{gate}");
  if (at != std::string::npos) {
    actions.replace(at, 6, gate.Path());
  }
  Launch launch = WithArgs({ChildBracket(actions)});
  launch.output = c.output;
  launch.timeoutMs = 8000;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen) << "the launcher must pause, not stop on its read";
  EXPECT_EQ(o.exitStatus, 5);
  // The child had the terminal when it said so, and the prompt came after.
  EXPECT_EQ(c.output == Output::kFile ? o.outputFile : o.screen,
            c.output == Output::kFile ? "owner:yes\n" + kPrompt
                                      : OnTerminal("owner:yes\n" + kPrompt));
  ExpectTerminalRestored(o);
  gate.Open(2);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TakeBack,
    ::testing::Values(
        TakeBackCase{"ChildsGroupLivesOn",
                     "foreground owner linger {gate} exit 5",
                     Output::kTerminal},
        TakeBackCase{"GrandchildsGroupIsGone",
                     "foreground owner orphan - exit 5", Output::kTerminal},
        TakeBackCase{"OrphanedJobLivesOn",
                     "foreground owner orphan {gate} exit 5",
                     Output::kTerminal},
        TakeBackCase{"OutputToAFile", "foreground owner exit 5", Output::kFile},
        // The child stops; no shell can stop the launcher (it leads a
        // session of its own), so the child, continued by another, finds
        // the terminal where it had it and ends.
        TakeBackCase{"ChildStoppedAndContinued",
                     "foreground suspend owner exit 5", Output::kTerminal}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LeftBehind, StatusPassesWhenTheCallerIgnoresChildSignals) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  Launch launch = WithArgs({ChildBracket("exit 3")});
  launch.ignoredByCaller = {SIGCHLD};
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.exitStatus, 3);
}

// As exec passes them: the command starts with the caller's mask, whatever
// the launcher holds while it runs (the terminal's stops, SIGCHLD and the
// signals it passes on), and with the caller's environment.
TEST(LeftBehind, ChildStartsWithTheCallersMaskAndEnvironment) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  struct Case {
    std::vector<int> blocked;
    const char* reported;
  };
  for (const Case& c :
       {Case{{}, "none"}, Case{{SIGUSR1, SIGTERM, SIGINT}, "2,10,15"},
        Case{{SIGTSTP, SIGCHLD, SIGHUP}, "1,17,20"}}) {
    SCOPED_TRACE(c.reported);
    Launch launch = WithArgs({ChildBracket("sigmask env TARRY_E2E_VAR")});
    launch.blockedByCaller = c.blocked;
    launch.environment = {"TARRY_E2E_VAR=from the caller"};
    Outcome o = RunChecked(launch);
    EXPECT_EQ(o.screen,
              OnTerminal(std::string("sigmask:") + c.reported +
                         "\nenv:TARRY_E2E_VAR=from the caller\n" + kPrompt));
  }
}

// ---- Short commands and brackets in the launcher's own path ----

TEST(Words, OneWordAndOneLetterCommands) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "PATH lookup of one-letter names is the POSIX build's");
  }
  TempDir dir("tarryrun-x");
  ASSERT_EQ(symlink(TheTarget().child.c_str(), (dir / "x").c_str()), 0);
  const std::string path = "PATH=" + dir.Path() + ":" + getenv("PATH");
  struct Case {
    std::string bracket;
    std::string shown;  // before the prompt
    int status;
  };
  for (const Case& c :
       {Case{"[" + TheTarget().child + "]", "", 0}, Case{"[true]", "", 0},
        Case{"[false]", "", 1}, Case{"[x]", "", 0},
        Case{"[x a]", "tarry_child: unknown action a\n", 100}}) {
    SCOPED_TRACE(c.bracket);
    Launch launch = WithArgs({c.bracket});
    launch.environment = {path};
    Outcome o = RunChecked(launch);
    EXPECT_EQ(o.screen, OnTerminal(c.shown + kPrompt));
    EXPECT_EQ(o.exitStatus, c.status);
  }
}

// PATH's entries as execvp takes them: an empty one (leading, trailing or
// doubled colon) is the current directory, and a one-byte one ("/") is
// that directory, not the current one. What an empty one finds runs as
// ./NAME, so a NAME that begins with "-" reaches a script's interpreter as
// its file, not as options; the script sees that path as its $0.
TEST(Words, EmptyPathEntriesAreTheCurrentDirectory) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("PATH lookup is the POSIX build's");
  }
  TempDir dir("tarryrun-cwd");
  ASSERT_EQ(symlink(TheTarget().child.c_str(), (dir / "here-only").c_str()), 0);
  for (const char* path :
       {"PATH=/no/such:", "PATH=:/no/such", "PATH=/no::/such", "PATH=/:"}) {
    SCOPED_TRACE(path);
    Launch launch = WithArgs({"[here-only exit 4]"});
    launch.environment = {path};
    launch.directory = dir.Path();
    Outcome o = RunChecked(launch);
    EXPECT_EQ(o.exitStatus, 4);
  }
  // All of PATH one empty entry, and the name alone on the line: the
  // search's buffer at its tightest.
  Launch bare = WithArgs({"[here-only]"});
  bare.environment = {"PATH="};
  bare.directory = dir.Path();
  EXPECT_EQ(RunChecked(bare).exitStatus, 0);
  {
    std::ofstream file(dir / "-here-script");
    file << "#!/bin/sh\nprintf '%s\\n' \"$0\"\n";
  }
  ASSERT_EQ(chmod((dir / "-here-script").c_str(), 0755), 0);
  Launch script = WithArgs({"[-here-script]"});
  script.environment = {"PATH=/no/such:"};
  script.directory = dir.Path();
  Outcome o = RunChecked(script);
  EXPECT_EQ(o.screen, OnTerminal("./-here-script\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, 0);
  Launch elsewhere = WithArgs({"[here-only exit 4]"});
  elsewhere.environment = {"PATH=/"};
  elsewhere.directory = dir.Path();
  EXPECT_EQ(RunChecked(elsewhere).exitStatus, FailureStatus())
      << "a one-byte entry is no empty one";
}

// Each PATH entry is taken whole: a part of one ("no/such" of
// "/no/such") is no directory to search, even where it names one below the
// current directory.
TEST(Words, APathEntryIsTakenWhole) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("PATH lookup is the POSIX build's");
  }
  TempDir dir("tarryrun-part");
  ASSERT_EQ(mkdir((dir / "no").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "no/such").c_str(), 0700), 0);
  ASSERT_EQ(
      symlink(TheTarget().child.c_str(), (dir / "no/such/tarry-part").c_str()),
      0);
  Launch launch = WithArgs({"[tarry-part exit 4]"});
  launch.environment = {"PATH=/no/such:/no/such/either"};
  launch.directory = dir.Path();
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile,
            "Could not start process: tarry-part exit 4\n" + kPrompt);
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

// A PATH entry that holds the name without leave to run it is passed, as
// execvp passes it: a later entry that can run it runs it, and its status
// passes through.
TEST(Words, ASearchGoesOnPastAnEntryThatRefuses) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("PATH lookup is the POSIX build's");
  }
  TempDir dir("tarryrun-refused");
  const std::string refusing = dir / "refusing";
  const std::string running = dir / "running";
  ASSERT_EQ(mkdir(refusing.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(running.c_str(), 0700), 0);
  const std::string plain = refusing + "/tarry-prog";
  const std::string link = running + "/tarry-prog";
  {
    std::ofstream file(plain);
    file << "echo not this one\n";
  }
  ASSERT_EQ(chmod(plain.c_str(), 0644), 0);
  ASSERT_EQ(symlink(TheTarget().child.c_str(), link.c_str()), 0);
  Launch launch = WithArgs({"[tarry-prog exit 6]"});
  launch.environment = {"PATH=" + refusing + ":" + running};
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 6);
}

TEST(Brackets, BracketsInTheLaunchersOwnPathCount) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("Wine rebuilds the launcher's own path");
  }
  TempDir dir("tarryrun-br");
  const std::string folder = dir / "br[1]";
  const std::string launcher = folder + "/tarryrun";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(TheTarget().launcher.c_str(), launcher.c_str()), 0);
  Launch launch = WithArgs({ChildBracket("exit 3")});
  launch.program = launcher;
  Outcome o = RunChecked(launch);
  // The path's own brackets hold the command: "1".
  EXPECT_EQ(o.screen, OnTerminal("Could not start process: 1\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

// Only an opening bracket in the path: the command runs from there over the
// rebuilt line, its arguments joined by single spaces, to the first "]".
TEST(Brackets, AnOpeningBracketInThePathTakesTheRebuiltLine) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("Wine rebuilds the launcher's own path");
  }
  TempDir dir("tarryrun-br");
  const std::string folder = dir / "d[x";
  const std::string launcher = folder + "/tarryrun";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(symlink(TheTarget().launcher.c_str(), launcher.c_str()), 0);
  Launch launch = WithArgs({"[true]"});
  launch.program = launcher;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal("Could not start process: x/tarryrun [true\n" +
                                 kPrompt));
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

// ---- Redirection ----

struct InputCase {
  const char* name;
  Input input;
  std::string bytes;
  std::string left;
};

class RedirectedInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(RedirectedInput, PauseTakesOneByteOrEndsAtEndOfInput) {
  const InputCase& c = GetParam();
  Launch launch = WithArgs({ChildBracket("exit 9")});
  launch.input = c.input;
  launch.inputBytes = c.bytes;
  launch.typedAtPause = "";
  launch.expectPause = false;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 9);
  EXPECT_EQ(o.inputLeft, c.left);
  ExpectTerminalRestored(o);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RedirectedInput,
    ::testing::Values(
        InputCase{"DevNull", Input::kDevNull, "", ""},
        InputCase{"File", Input::kFile, "xyz", "yz"},
        InputCase{"EmptyFile", Input::kFile, "", ""},
        InputCase{"Pipe", Input::kPipe, "xyz", "yz"},
        InputCase{"EmptyPipe", Input::kPipe, "", ""},
        // Whole keys are a terminal's: elsewhere a byte is a
        // byte, even the first of a character.
        InputCase{"FileCharacter", Input::kFile, "\xc3\xa9z", "\xa9z"},
        InputCase{"PipeCharacter", Input::kPipe, "\xc3\xa9z", "\xa9z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RedirectedOutput, FileGetsChildOutputThenPromptInOrder) {
  Launch launch =
      WithArgs({ChildBracket("write " + Word("out\\n") + " exit 3")});
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile, "out\n" + kPrompt);
  EXPECT_EQ(o.screen, "") << "nothing goes to the terminal";
  EXPECT_EQ(o.exitStatus, 3);
  ExpectTerminalRestored(o);
}

TEST(RedirectedOutput, FileGetsTheFailureMessagesThenPrompt) {
  Launch usage = WithArgs({"no", "brackets"});
  usage.output = Output::kFile;
  EXPECT_EQ(RunChecked(usage).outputFile, kUsage + kPrompt);

  Launch failed = WithArgs({"[/no/such/prog]"});
  failed.output = Output::kFile;
  Outcome o = RunChecked(failed);
  EXPECT_EQ(o.outputFile, "Could not start process: /no/such/prog\n" + kPrompt);
  EXPECT_EQ(o.exitStatus, FailureStatus());
}

// A child left standard output non-blocking and the pipe full: the prompt
// waits until the reader takes some, instead of being lost.
TEST(RedirectedOutput, PromptWaitsForAFullNonBlockingPipe) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix("descriptor flags are a POSIX notion");
  }
  Launch launch = WithArgs({ChildBracket("fillout exit 3")});
  launch.output = Output::kSlowPipe;
  // The time is what is measured: the wait for room over 700 ms.
  launch.drainAfterMs = 700;
  launch.timeoutMs = 10000;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.exitStatus, 3);
  ASSERT_GE(o.outputFile.size(), kPrompt.size());
  EXPECT_EQ(o.outputFile.substr(o.outputFile.size() - kPrompt.size()), kPrompt);
  EXPECT_EQ(o.outputFile.find_first_not_of('f'),
            o.outputFile.size() - kPrompt.size());
  EXPECT_LT(o.cpuMs, 300) << "the prompt must wait for room, not spin";
}

TEST(RedirectedOutput, ClosedPipeKeepsTheStatus) {
  Launch launch = WithArgs({ChildBracket("exit 7")});
  launch.output = Output::kClosedPipe;
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.exited) << "a broken pipe must not kill the launcher";
  EXPECT_EQ(o.exitStatus, 7);
  ExpectTerminalRestored(o);
}

// ---- Windows: statuses 32 bits wide and the raw command line ----

// Runs the helper child (not the launcher) with these arguments, input from
// /dev/null so any pause ends at once.
std::string RunChecker(std::initializer_list<std::string> args) {
  Launch launch;
  launch.program = TheTarget().child;
  launch.args = args;
  launch.input = Input::kDevNull;
  launch.output = Output::kFile;
  launch.expectPause = false;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.exitStatus, 0) << "the checker's screen: " << o.screen;
  return o.outputFile;
}

std::string StatusLine(unsigned status) {
  char text[32];
  snprintf(text, sizeof text, "status:0x%08X\n", status);
  return text;
}

TEST(WindowsStatus, EveryThirtyTwoBitStatusPassesThrough) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows(
        "a POSIX status is 8 bits wide; the status table above "
        "covers the native build");
  }
  const std::string launcher = TheTarget().LauncherCommand();
  for (unsigned status : {0u, 3u, 255u, 256u, 0x7FFFFFFFu, 0x80000000u,
                          0xC0000005u, 0xFFFFFFFFu}) {
    char line[32];
    snprintf(line, sizeof line, "exit 0x%X", status);
    SCOPED_TRACE(line);
    std::string screen =
        RunChecker({"run", launcher + " " + ChildBracket(line)});
    EXPECT_EQ(screen, kPrompt + StatusLine(status));
  }
}

TEST(WindowsStatus, BothFailuresEndWithAllBitsSet) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows(
        "a POSIX status is 8 bits wide; -1 shows as 255 there");
  }
  const std::string launcher = TheTarget().LauncherCommand();
  EXPECT_EQ(RunChecker({"run", launcher + " no brackets"}),
            kUsage + kPrompt + StatusLine(0xFFFFFFFFu));
  EXPECT_EQ(RunChecker({"run", launcher + " [Z:\\no\\such.exe]"}),
            "Could not start process: Z:\\no\\such.exe\n" + kPrompt +
                StatusLine(0xFFFFFFFFu));
}

TEST(WindowsConsole, InputModeIsTheSameBeforeAndAfterThePause) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows(
        "natively every case compares the terminal settings "
        "before and after");
  }
  Launch launch;
  launch.program = TheTarget().child;
  launch.args = {"mode", "run",
                 TheTarget().LauncherCommand() + " " + ChildBracket("exit 0"),
                 "mode"};
  launch.typedAtPause = "k";
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen);
  size_t first = o.screen.find("mode:");
  size_t last = o.screen.rfind("mode:");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(first, last) << o.screen;
  std::string before =
      o.screen.substr(first, o.screen.find('\r', first) - first);
  std::string after = o.screen.substr(last, o.screen.find('\r', last) - last);
  EXPECT_NE(before, "mode:0xDEAD") << "standard input must be a console";
  EXPECT_EQ(before, after);
  EXPECT_EQ(o.screen,
            OnTerminal(before + "\n" + kPrompt + StatusLine(0) + after + "\n"));
  ExpectTerminalRestored(o);
}

std::string EscapedLikeTheChild(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    char hex[8];
    snprintf(hex, sizeof hex, "\\x%02X", c);
    out += c >= 0x20 && c < 0x7F && c != '\\' ? std::string(1, (char)c)
                                              : std::string(hex);
  }
  return out;
}

TEST(WindowsCommandLine, CommandTextReachesTheChildByteForByte) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows(
        "a POSIX child receives words, not a raw line; the "
        "quoting tests above cover it");
  }
  for (std::string tail :
       {std::string(" cmdline"), std::string(" cmdline  \"a  b\"\t c\\d\\ "),
        std::string(" cmdline \\\"q\\\" 'x y' %PATH% ^&")}) {
    SCOPED_TRACE(tail);
    std::string command = TheTarget().ChildCommand() + tail;
    std::string screen = RunChecker(
        {"run", TheTarget().LauncherCommand() + " [" + command + "] after"});
    EXPECT_EQ(screen, "cmdline:" + EscapedLikeTheChild(command) + "\n" +
                          kPrompt + StatusLine(0));
  }
}

// ---- Windows: no character of the command text is lost ----

// CJK, Greek, accented Latin and a character outside the Basic Multilingual
// Plane, with quotes and runs of blanks.
const char kEveryScript[] = "\"中文  Ωmega\" 😀  café\tñ 日本";

TEST(WindowsText, EveryCharacterReachesTheChild) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows("the POSIX build passes bytes as they are");
  }
  std::string command =
      TheTarget().ChildCommand() + " wcmdline " + kEveryScript;
  EXPECT_EQ(
      RunChecker({"run", TheTarget().LauncherCommand() + " [" + command + "]"}),
      "wcmdline:" + EscapedLikeTheChild(command) + "\n" + kPrompt +
          StatusLine(0));
}

TEST(WindowsText, ProgramAndFileNamedInAnyScriptAreFound) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows("the POSIX build passes bytes as they are");
  }
  TempDir dir("tarryrun-text");
  const std::string folder = dir / "目录 Ωmega";
  const std::string program = folder + "/子 é😀.exe";
  const std::string file = folder + "/日本 ✓.txt";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  {
    std::ifstream in(TheTarget().child, std::ios::binary);
    std::ofstream out(program, std::ios::binary);
    out << in.rdbuf();
    std::ofstream(file) << "contents of a file named in any script\n";
  }
  const std::string launcher = TheTarget().LauncherCommand();
  EXPECT_EQ(
      RunChecker({"run", launcher + " [\"" + TheTarget().AsCommand(program) +
                             "\" exit 7]"}),
      kPrompt + StatusLine(7));
  EXPECT_EQ(
      RunChecker({"run", launcher + " [" + TheTarget().ChildCommand() +
                             " open \"" + TheTarget().AsCommand(file) + "\"]"}),
      "open:contents of a file named in any script\n" + kPrompt +
          StatusLine(0));
}

TEST(WindowsText, StartFailureMessageHoldsTheExactBytes) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows("the POSIX build's message is covered above");
  }
  const std::string launcher = TheTarget().LauncherCommand();
  const std::string missing = "Z:\\no\\such\\日本語 😀 é.exe";
  EXPECT_EQ(RunChecker({"run", launcher + " [" + missing + "]"}),
            "Could not start process: " + missing + "\n" + kPrompt +
                StatusLine(0xFFFFFFFFu));
  // 485 bytes end inside a three-byte character: the message holds part of
  // it, and nothing from beyond the buffer.
  const std::string prefix = "Z:\\no\\";
  std::string longName = prefix;
  while (longName.size() < 600) {
    longName += "日";
  }
  ASSERT_NE((485 - prefix.size()) % 3, 0u) << "the cut must split a character";
  EXPECT_EQ(RunChecker({"run", launcher + " [" + longName + "]"}),
            "Could not start process: " + longName.substr(0, 485) + "\n" +
                kPrompt + StatusLine(0xFFFFFFFFu));
}

// What cmd.exe makes of a line before the launcher sees it, for each way of
// writing a command that the README and the manual show. All lines run from
// one batch file; its input gives each pause a key.
struct CmdLine {
  std::string written;  // after the launcher's path, as in the batch file
  std::string reached;  // the launcher's output for it
};

TEST(WindowsCommandLine, CmdExeLinesAsDocumented) {
  if (!UnderWine()) {
    GTEST_SKIP() << OnlyWindows("cmd.exe belongs to the Windows build");
  }
  const std::string child = TheTarget().ChildCommand() + " cmdline";
  auto reaches = [&](const std::string& tail) {
    return "cmdline:" + EscapedLikeTheChild(child + tail) + "\n" + kPrompt;
  };
  const std::vector<CmdLine> lines = {
      // Plain text and quotes pass as typed.
      {"[" + child + " findstr /n \"two words\" notes.txt]",
       reaches(" findstr /n \"two words\" notes.txt")},
      // Operators act unless the whole bracket expression is quoted...
      {"\"[" + child + " a & b | c > d ^ e]\"", reaches(" a & b | c > d ^ e")},
      // ...or each is escaped with ^, which cmd removes.
      {"[" + child + " a ^& b ^| c ^> d ^^ e]", reaches(" a & b | c > d ^ e")},
      // Variables expand inside quotes too; %% in a batch file is one %.
      {"\"[" + child + " %TARRY_VAR% %%TARRY_VAR%%]\"",
       reaches(" expanded %TARRY_VAR%")},
      // Inner quotes: the text between them is outside cmd's quoting.
      {"\"[" + child + " \"two words\" x]\"", reaches(" \"two words\" x")},
      // Unquoted, & ends the launcher's line before its "]": no command,
      // and cmd runs the rest on its own.
      {"[" + child + " a & echo b]", kUsage + kPrompt + "b]\r\n"},
  };
  TempDir dir("tarryrun-cmd");
  const std::string batch = dir / "lines.bat";
  std::string script = "@echo off\r\nset TARRY_VAR=expanded\r\n";
  std::string expected;
  for (const CmdLine& line : lines) {
    script += TheTarget().LauncherCommand() + " " + line.written + "\r\n";
    expected += line.reached;
  }
  std::ofstream(batch, std::ios::binary) << script;
  Launch launch;
  launch.program = "cmd";
  launch.args = {"/c", TheTarget().AsCommand(batch)};
  launch.input = Input::kPipe;
  launch.inputBytes = std::string(lines.size(), 'k');
  launch.output = Output::kFile;
  launch.expectPause = false;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile, expected);
  EXPECT_EQ(o.inputLeft, "") << "one key for each launcher";
}

// ---- Hostile conditions ----

struct ClosedCase {
  const char* name;
  Input input;
  Output output;
  bool closeError;
  std::string report;  // what the child finds open
  bool promptShown;
};

const char kWineClosedDescriptors[] =
    "Wine gives a program started with a closed descriptor a console handle "
    "of its own in its place";

class ClosedAtStart : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedAtStart, NothingTakesTheirPlaceAndTheStatusIsKept) {
  const ClosedCase& c = GetParam();
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kWineClosedDescriptors);
  }
  Launch launch = WithArgs({ChildBracket("std exit 7")});
  launch.input = c.input;
  launch.output = c.output;
  launch.closeError = c.closeError;
  launch.expectPause = c.input == Input::kTerminal;
  Outcome o = RunChecked(launch);
  // The child sees exactly what the caller left open: no descriptor of the
  // launcher's filled a closed standard number.
  EXPECT_EQ(o.screen, OnTerminal(c.report + (c.promptShown ? kPrompt : "")));
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.exitStatus, 7);
  ExpectTerminalRestored(o);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedAtStart,
    ::testing::Values(ClosedCase{"Input", Input::kClosed, Output::kTerminal,
                                 false, "std:1,2\n", true},
                      ClosedCase{"Output", Input::kTerminal, Output::kClosed,
                                 false, "std:0,2\n", false},
                      ClosedCase{"Error", Input::kTerminal, Output::kTerminal,
                                 true, "std:0,1\n", true},
                      ClosedCase{"InputAndOutput", Input::kClosed,
                                 Output::kClosed, false, "std:2\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClosedAtStart, FailuresStillEndWithMinusOne) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kWineClosedDescriptors);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"no", "brackets"},
        std::vector<std::string>{"[/no/such/program]"}}) {
    Launch launch;
    launch.args = args;
    launch.input = Input::kClosed;
    launch.output = Output::kClosed;
    launch.closeError = true;
    launch.expectPause = false;
    Outcome o = RunChecked(launch);
    EXPECT_EQ(o.screen, "");
    EXPECT_EQ(o.exitStatus, FailureStatus());
  }
}

TEST(HostileText, LongCommandTextReachesTheChildWhole) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "a Windows command line holds at most 32,767 characters");
  }
  std::string text(120 * 1024, 'x');
  Launch launch = WithArgs({ChildBracket("write " + text + " exit 8")});
  launch.output = Output::kFile;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.outputFile, text + kPrompt);
  EXPECT_EQ(o.exitStatus, 8);
}

TEST(Load, TwoHundredLaunchersAtOnceEachKeepTheirStatus) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(
        "two hundred Wine processes overwhelm a small machine; "
        "the load tests the POSIX layer");
  }
  const int kLaunchers = 200;
  const std::string tag = "tarry-load-" + std::to_string(getpid());
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  // Every command waits at the gate until all have started: then all end
  // at once.
  Gate gate;
  std::vector<pid_t> launchers;
  for (int i = 0; i < kLaunchers; ++i) {
    std::string launcher = TheTarget().launcher;
    std::string bracket = ChildBracket("tag " + tag + " await " + gate.Path() +
                                       " exit " + std::to_string(i));
    char* argv[] = {&launcher[0], &bracket[0], nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &quiet, nullptr, argv, environ), 0);
    launchers.push_back(pid);
  }
  posix_spawn_file_actions_destroy(&quiet);
  gate.Open(kLaunchers);
  for (int i = 0; i < kLaunchers; ++i) {
    int status = 0;
    ASSERT_EQ(waitpid(launchers[(size_t)i], &status, 0), launchers[(size_t)i]);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), i) << "launcher " << i;
  }
  EXPECT_EQ(ProcessesTagged(tag), std::vector<pid_t>{})
      << "nothing may be left running";
}

TEST(HostileChild, LeavesTheTerminalRaw) {
  Launch launch = WithArgs({ChildBracket("raw exit 4")});
  launch.typedAtPause = "k";
  Outcome o = RunChecked(launch);
  EXPECT_TRUE(o.pauseSeen);
  EXPECT_EQ(o.exitStatus, 4);
  EXPECT_EQ(o.terminalLeft, "") << "the key ends the pause";
  if (!UnderWine()) {
    // Raw output: the line feed reaches the terminal as it is.
    EXPECT_EQ(o.screen, kPrompt);
    // The pause puts back the mode it found, which is the child's.
    EXPECT_EQ(o.after.c_lflag & (ICANON | ECHO), 0u);
  }
}

// Killed by a signal while it held the terminal raw (an editor killed with
// -9), the command leaves the settings of before it started, put back on
// the terminal of standard input as shells do after such a job; also where
// standard output goes to a file.
TEST(HostileChild, KilledWhileRawGetsTheSettingsOfBeforeBack) {
  if (UnderWine()) {
    GTEST_SKIP() << OnlyPosix(kPosixOnly);
  }
  for (Output output : {Output::kTerminal, Output::kFile}) {
    SCOPED_TRACE(output == Output::kFile ? "output to a file" : "terminal");
    Launch launch = WithArgs({ChildBracket("raw kill 9")});
    launch.output = output;
    launch.typedAtPause = "k";
    Outcome o = RunChecked(launch);
    EXPECT_TRUE(o.pauseSeen);
    EXPECT_EQ(o.exitStatus, 128 + 9);
    EXPECT_TRUE(SameSettings(o.before, o.after));
  }
}

TEST(HostileChild, ReadsAllOfStandardInput) {
  Launch launch = WithArgs({ChildBracket("readall exit 5")});
  launch.input = Input::kPipe;
  launch.inputBytes = "abc";
  launch.expectPause = false;
  Outcome o = RunChecked(launch);
  EXPECT_EQ(o.screen, OnTerminal("readall:3\n" + kPrompt));
  EXPECT_EQ(o.exitStatus, 5);
  EXPECT_EQ(o.inputLeft, "");
}

TEST(HostileChild, ClosesItsOutput) {
  Outcome o = RunChecked(WithArgs({ChildBracket("closeout exit 6")}));
  EXPECT_EQ(o.screen, OnTerminal(kPrompt));
  EXPECT_EQ(o.exitStatus, 6);
  ExpectTerminalRestored(o);
}

}  // namespace
}  // namespace tarry
