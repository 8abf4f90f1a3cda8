// Runs the real launcher the way a person does: in a fresh pseudo-terminal
// session, typing keys into it, with real files and pipes for redirection.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tarry {

// Where the launcher under test and its helper child live, and what runs the
// launcher (nothing natively, wine64 for the Windows build). Read from
// TARRYRUN_LAUNCHER, TARRYRUN_CHILD and TARRYRUN_WRAPPER.
//
// What the build knows of the launcher comes in the environment too, each
// "1" or "0": TARRYRUN_LAUNCHER_STATIC (linked statically: no dynamic
// loader, so no preloaded library), TARRYRUN_SANITIZED (built with
// AddressSanitizer) and TARRYRUN_EMULATED (built for another machine, run
// under QEMU's user-mode emulator). Where one is not set, the launcher's
// file tells: its ELF headers and whether it holds "__asan_init".
struct Target {
  std::string launcher;
  std::string child;
  std::string wrapper;
  // Under Wine: our console_tool.exe, which reads a console's input mode
  // (TARRYRUN_CONSOLE_TOOL).
  std::string consoleTool;
  bool staticLauncher = false;
  bool sanitized = false;
  bool emulated = false;
  bool UnderWine() const { return !wrapper.empty(); }
  // A path as a launched command names it (a Windows path under Wine).
  std::string AsCommand(const std::string& path) const;
  std::string ChildCommand() const { return AsCommand(child); }
  // A test program built beside the helper child (grab_terminal, ...).
  std::string BesideChild(const std::string& name) const {
    return child.substr(0, child.rfind('/') + 1) + name;
  }
  std::string LauncherCommand() const { return AsCommand(launcher); }
};
const Target& TheTarget();

// kDirectory: a directory, which every read fails on (EISDIR).
enum class Input { kTerminal, kDevNull, kFile, kPipe, kClosed, kDirectory };
// kSlowPipe: a pipe that the test starts to drain only drainAfterMs after
// the start; what it drained is the outcome's outputFile.
enum class Output { kTerminal, kFile, kClosedPipe, kClosed, kSlowPipe };

struct Launch {
  // What runs: the launcher unless this names another program (under the
  // same wrapper), for instance the helper child checking statuses.
  std::string program;
  // The launcher's arguments after its own name. Natively each is one argv
  // entry; a bracket expression is usually one quoted argument.
  std::vector<std::string> args;
  Input input = Input::kTerminal;
  Output output = Output::kTerminal;
  bool closeError = false;
  std::string inputBytes;  // for kFile and kPipe
  // kPipe: the writer stays open this long after the prompt is out (a
  // window to measure the launcher's processor time over).
  int closeInputAfterMs = 0;
  // kPipe: written to the pipe once the prompt is out and the launcher
  // sleeps in a wait for input (poll) with no signal on its way, or has
  // ended; the writer stays open until the launcher has ended.
  std::string pipedLater;
  std::string typedAtStart;  // typed once the screen shows startShows
  std::string startShows;    // ("": as soon as the launcher starts)
  const class Gate* startGate = nullptr;  // opened once typedAtStart is in
  std::string typedAtPause;               // typed once the pause has begun
  int signalAtPause = 0;                  // sent to the launcher once paused
  // Typed after typedAtPause and signalAtPause, once the launcher has
  // come as far as it can go without another key: it sleeps in its wait for
  // a key with no signal on its way to it, or it has ended (kWaiting); or
  // once it has ended (kEnded).
  std::string typedLater;
  enum class Later { kWaiting, kEnded } typedLaterWhen = Later::kWaiting;
  bool expectPause = true;    // false: the launcher ends without pausing
  int extraInheritedFd = -1;  // a descriptor number left open for it
  std::vector<std::string> environment;  // NAME=VALUE added for it
  std::vector<int> ignoredByCaller;      // signals it starts with ignored
  std::vector<int> blockedByCaller;      // and blocked
  // kSlowPipe: a window to measure the launcher's processor time over.
  int drainAfterMs = 0;
  long addressSpaceKb = 0;  // a limit on the launcher's address space
  std::string directory;    // the launcher's current directory, if given
  int timeoutMs = 20000;
};

struct Outcome {
  std::string screen;        // bytes the terminal received, as sent
  std::string outputFile;    // standard output when redirected to a file
  std::string inputLeft;     // what stayed unread in a file or pipe input
  std::string terminalLeft;  // bytes still waiting in the terminal input
  bool exited = false;
  int exitStatus = -1;
  int termSignal = 0;
  bool timedOut = false;
  bool pauseSeen = false;
  long cpuMs = 0;  // the launcher's processor time, user and system
  struct termios before {};
  struct termios after {};
};

Outcome Run(const Launch& launch);

// Milliseconds by the monotonic clock.
long long MonotonicMs();

// An interactive program, a shell with job control, in a fresh
// pseudo-terminal session: typed into, and its terminal watched.
class Session {
 public:
  // environment: NAME=VALUE set for the program, after PS1="$ " and an
  // unset ENV.
  explicit Session(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Type(const std::string& bytes);
  // Types a line that brings a stopped job to the foreground (fg).
  // Under QEMU's user-mode emulator a stop signal that the kernel sent the
  // launcher in the background (for a read or a change of the terminal
  // there) may wait in the emulator's own queue past fg's SIGCONT, which
  // drops it natively, and stop the launcher once more. So where the job
  // was in the background and is found stopped again right after fg, the
  // line is typed once more, once. A job stopped again after that, or one
  // that was never in the background, or natively, fails the test.
  void TypeFg(const std::string& line, bool wasInTheBackground = false);
  // Waits until text appears on the screen after what an earlier WaitFor
  // found; false on time-out.
  bool WaitFor(const std::string& text, int timeoutMs = 10000);
  // Waits until done() holds, reading the screen meanwhile; false once
  // timeoutMs have passed by the monotonic clock.
  template <typename Done>
  bool WaitUntil(Done done, int timeoutMs = 10000) {
    long long deadline = MonotonicMs() + timeoutMs;
    while (!done()) {
      if (MonotonicMs() >= deadline) {
        return done();
      }
      Pump(10);
    }
    return true;
  }
  // Reads everything written to the terminal so far: a read of the
  // terminal's other end waits for the kernel to pass on what it holds.
  void Settle();
  struct termios Settings() const;
  // Changes the terminal's settings, as another program on it would.
  void SetSettings(const struct termios& settings);
  // Holds the terminal's output up, or lets it go on, as Ctrl+S and Ctrl+Q
  // do, but at once (tcflow): a typed key reaches the terminal only later.
  void HoldOutput(bool held);
  pid_t ForegroundGroup() const;
  // The program the session runs; it leads the session.
  pid_t Pid() const { return pid_; }
  // Closes the terminal's other end, as a terminal window that is closed:
  // the kernel hangs the terminal up. Nothing can be typed after it.
  void HangUp();
  // Waits for that program to end, reading the screen meanwhile; false on
  // time-out.
  bool WaitForExit(int* status, int timeoutMs = 10000);
  // The same, as its exit status: -1 on time-out or where it ended by a
  // signal.
  int ExitStatus();
  // Once the launcher's prompt is on the screen and the pause's settings in
  // force, types a key and waits for the program to end: its exit status,
  // or -1 where any of that did not come, or it ended by a signal.
  int KeyAtThePause();
  const std::string& Screen() const { return screen_; }

 private:
  void Pump(int ms);
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string screen_;
  size_t seen_ = 0;
};

// What the suite reads of processes, all from /proc.
// A file of /proc/PID, or "" where the process is gone.
std::string ProcFile(pid_t pid, const std::string& name);
// Every process there is now.
std::vector<pid_t> AllProcesses();
// Processes whose command line holds this text (arguments as they are,
// joined by NUL bytes as /proc keeps them).
std::vector<pid_t> ProcessesTagged(const std::string& tag);
// The fields of /proc/PID/stat the suite reads: the state ('S', 'T',
// 'Z', ...; 0 for a process that is gone), parent, process group and the
// processor time it has had, user and system, in clock ticks.
struct ProcessStat {
  char state = 0;
  pid_t parent = -1;
  pid_t group = -1;
  long cpuTicks = 0;
};
ProcessStat StatOf(pid_t pid);
char ProcessState(pid_t pid);
pid_t ProcessParent(pid_t pid);
// Whether the process is gone, or ended and not yet reaped.
bool Ended(pid_t pid);
// Whether a process of the group has not ended.
bool GroupHasLiveProcess(pid_t group);
// Where in the kernel a process sleeps (/proc/PID/wchan): "do_epoll_wait"
// for the pause's wait for a key, "poll_schedule_timeout" (or, on kernels
// that inline it, "do_sys_poll") for its wait for the rest of a key,
// "do_sigtimedwait..." for the wait for its command, "n_tty_read..." or
// "wait_woken" for a read of the terminal; "" for a process that runs or is
// gone.
std::string WaitChannel(pid_t pid);
// Whether it sleeps in one of those waits (a prefix of the channel).
bool SleepsIn(pid_t pid, std::initializer_list<const char*> channels);
// Whether a signal is pending for the process or its thread group, blocked
// or not.
bool SignalPending(pid_t pid);
// Whether one sent to the process as a whole (kill) is pending for it: one
// it has not taken yet. (One it raises for itself is pending for its
// thread.)
bool SentSignalPending(pid_t pid);
// Whether one is on its way to it: pending and not blocked (so it wakes
// the process from any wait; a process that sleeps with none on its way
// stays asleep until something new comes).
bool SignalOnItsWay(pid_t pid);
// The files of /proc a process holds open, as "/proc/... /proc/... ".
std::string OpenInProc(pid_t pid);

// A gate that a helper child waits at (its action "await PATH", and the
// actions that hold something until the test lets it go) until the test
// opens it: a FIFO natively, a file that appears under Wine.
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // The path as the helper child names it.
  std::string Path() const;
  // Lets count waiters go on (each takes one byte).
  void Open(int count = 1) const;

 private:
  std::string dir_;
  int fifo_ = -1;
};

// A directory of its own for a test, removed with all it holds.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "tarryrun-e2e");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  // A path inside it.
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// Holds the launcher, or its child, at named points of its run until the
// test lets it go: the library tests/child/hold_points.cpp, preloaded into
// a launcher that runs through the dynamic loader.
class HoldPoints {
 public:
  // points: as TARRY_HOLD takes them ("exec:2", "ended,prompt"); other
  // NAME=VALUE settings of the library may follow in extra.
  explicit HoldPoints(const std::string& points, const std::string& extra = "");
  ~HoldPoints();
  HoldPoints(const HoldPoints&) = delete;
  HoldPoints& operator=(const HoldPoints&) = delete;
  // The start of a shell command line that runs a program with the library.
  std::string ShellPrefix() const;
  // Whether the launcher has reached point and is held there (each time a
  // point is reported, it counts once). Does not wait.
  bool Held(const std::string& point);
  // Lets the launcher go on from the point it is held at.
  void Release();
  // How often the launcher changed the terminal's settings while its group
  // was not the terminal's foreground.
  int BackgroundChanges() const;
  // Whether a launcher built as this one takes the library at all.
  static bool Possible();
  // Why not, and where the tests that need it run instead.
  static const char* WhyNot();

 private:
  std::string dir_;
  std::string points_;
  std::string extra_;
  int held_ = -1;
  int go_ = -1;
  std::string reported_;
};

// A reason to skip a case, with where the case runs instead: natively and
// in the static and ARM builds (a POSIX launcher), or under Wine (the
// win32 and win64 builds).
std::string OnlyPosix(const std::string& why);
std::string OnlyWindows(const std::string& why);

// A bracket expression that runs the helper child with these actions.
std::string ChildBracket(const std::string& actions);

// The bytes a terminal shows for text written with bare line feeds.
std::string OnTerminal(const std::string& text);

bool SameSettings(const struct termios& a, const struct termios& b);

}  // namespace tarry
