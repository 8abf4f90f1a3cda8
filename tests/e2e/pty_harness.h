// Runs the real launcher the way a person does: in a fresh pseudo-terminal
// session, typing keys into it, with real files and pipes for redirection.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <termios.h>

#include <string>
#include <vector>

namespace tarry {

// Where the launcher under test and its helper child live, and what runs the
// launcher (nothing natively, wine64 for the Windows build). Read from
// TARRYRUN_LAUNCHER, TARRYRUN_CHILD and TARRYRUN_WRAPPER.
struct Target {
  std::string launcher;
  std::string child;
  std::string wrapper;
  bool UnderWine() const { return !wrapper.empty(); }
  // A path as a launched command names it (a Windows path under Wine).
  std::string AsCommand(const std::string& path) const;
  std::string ChildCommand() const { return AsCommand(child); }
  // A test program built beside the helper child (grab_terminal, ...).
  std::string BesideChild(const std::string& name) const {
    return child.substr(0, child.rfind('/') + 1) + name;
  }
  // Whether the launcher's executable holds text: "__asan_init" marks one
  // built with AddressSanitizer.
  bool LauncherHolds(const std::string& text) const;
  // Whether it runs through a dynamic loader (names an ELF interpreter).
  bool LauncherIsDynamic() const;
  // Whether it is built for another machine than this suite, and so runs
  // under an emulator (QEMU's user mode, registered by tools/foreign-run).
  bool LauncherIsEmulated() const;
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
  std::string inputBytes;       // for kFile and kPipe
  int closeInputAfterMs = 0;    // kPipe: the writer stays open this long
  std::string typedAtStart;     // typed as soon as the launcher starts
  int typedAtStartDelayMs = 0;  // wait before typing typedAtStart
  std::string typedAtPause;     // typed once the pause has begun
  std::string typedLater;       // typed this long after typedAtPause, even
  int typedLaterDelayMs = 0;    // when the launcher has ended by then
  int signalAtPause = 0;        // sent to the launcher once paused
  bool expectPause = true;      // false: the launcher ends without pausing
  int extraInheritedFd = -1;    // a descriptor number left open for it
  std::vector<std::string> environment;  // NAME=VALUE added for it
  std::vector<int> ignoredByCaller;      // signals it starts with ignored
  std::vector<int> blockedByCaller;      // and blocked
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
  // Types a line that brings a stopped job to the foreground (fg). Under
  // QEMU's user-mode emulator a stop signal the emulator queued for the
  // launcher before that may stop it once more right after (a kernel drops
  // it at the continue): where the job is then found stopped with the
  // shell in front, the line is typed once more. Natively it is typed once.
  void TypeFg(const std::string& line);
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
  struct termios Settings() const;
  // Changes the terminal's settings, as another program on it would.
  void SetSettings(const struct termios& settings);
  pid_t ForegroundGroup() const;
  // The program the session runs; it leads the session.
  pid_t Pid() const { return pid_; }
  // Waits for that program to end, reading the screen meanwhile; false on
  // time-out.
  bool WaitForExit(int* status, int timeoutMs = 10000);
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

// Processes whose command line holds this text (arguments as they are,
// joined by NUL bytes as /proc keeps them).
std::vector<pid_t> ProcessesTagged(const std::string& tag);
// A process's state ('S', 'T', 'Z', ...) and parent, from /proc; 0 and -1
// for a process that is gone.
char ProcessState(pid_t pid);
pid_t ProcessParent(pid_t pid);
// The processor time a process has had, user and system, in clock ticks.
long ProcessCpuTicks(pid_t pid);
// Where in the kernel a process sleeps (/proc/PID/wchan): "do_epoll_wait"
// for the pause's wait for a key, "do_sigtimedwait..." for the wait for its
// command, "n_tty_read..." or "wait_woken" for a read of the terminal; ""
// for a process that runs or is gone.
std::string WaitChannel(pid_t pid);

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

 private:
  std::string dir_;
  std::string points_;
  std::string extra_;
  int held_ = -1;
  int go_ = -1;
  std::string reported_;
};

// A bracket expression that runs the helper child with these actions.
std::string ChildBracket(const std::string& actions);

// The bytes a terminal shows for text written with bare line feeds.
std::string OnTerminal(const std::string& text);

bool SameSettings(const struct termios& a, const struct termios& b);

}  // namespace tarry
