// The child that the end-to-end tests start through the launcher. It runs
// its arguments as a list of actions, in order:
//   exit N        end with status N (decimal or 0x..., 32 bits on Windows)
//   write TEXT    write TEXT to standard output; \n, \r, \\ and \xHH decode
//   sleep MS      sleep MS milliseconds (only where the time itself is what
//                 a test is about; to wait for the test, use await)
//   await PATH    wait until the test lets this child go on: for one byte
//                 from the FIFO PATH (POSIX), or until a file PATH exists
//                 (Windows, where a FIFO cannot be shared)
//   read N        read up to N bytes of standard input, report them as
//                 "read:<bytes>\n" (bytes escaped as \xHH when unprintable)
//   readall       read standard input to its end, report "readall:<count>\n"
//   args          report every argument received, "<a><b>...\n", and stop
//   cmdline       report the raw command line (Windows) as "cmdline:<...>\n"
//                 and stop
//   std           report which of descriptors 0, 1 and 2 are open as
//                 "std:0,2\n", on standard output or else standard error
//   fds           report the open descriptors from 3 to 63, "fds:3,5\n"
//   sigpipe       report "sigpipe:ignored" or "sigpipe:default"
//   closeout      close standard output
//   raw           leave the terminal on standard input in raw mode
//   tty MODE      (POSIX) leave the terminal on standard input in MODE:
//                 raw-min0 (raw, and reads that wait for nothing), cbreak
//                 (no line input or echo, signal keys on) or noecho-nosig
//                 (line input on, no echo, no signal keys)
//   nonblock      (POSIX) leave standard input non-blocking
//   sigmask       report the blocked signals, "sigmask:2,15\n" or
//                 "sigmask:none\n"
//   env NAME      report "env:NAME=<value>\n" or "env:NAME unset\n"
//   foreground    (POSIX) move to a process group of its own and take the
//                 terminal on standard input for it, as an interactive
//                 shell does
//   newgroup      (POSIX) move to a process group of its own, leaving the
//                 terminal where it is, as a background job does
//   joingroup     (POSIX) move to a process group of its own that a process
//                 it leaves behind leads (one that lives until this child
//                 ends), as the later commands of a pipeline join the
//                 group of its first; the terminal stays where it is
//   setpgid N     (POSIX) move to process group N, one that exists (group
//                 1: a PID namespace's first process's); the terminal stays
//                 where it is
//   take          (POSIX) take the terminal on standard input for the group
//                 this child is in, SIGTTOU held off
//   owner         (POSIX) report "owner:yes\n" when this child's group has
//                 the terminal on standard input, else "owner:no\n"
//   stop          (POSIX) stop itself with SIGSTOP, as bash's suspend does
//   suspend       (POSIX) stop itself with SIGTSTP, leaving behind a process
//                 that continues it once it has stopped and the parent
//                 waits for it again
//   ignoretstp    (POSIX) ignore SIGTSTP, as a program that Ctrl+Z must
//                 not stop does
//   ignore SIG    (POSIX) ignore signal SIG
//   default SIG   (POSIX) put signal SIG back to its default, as a program
//                 that sets its own handling does
//   catch SIG     (POSIX) on each signal SIG from now on, write
//                 "caught:SIG\n", as an interpreter's prompt handles Ctrl+C
//   block SIG     (POSIX) block signal SIG, as a caller that holds it off
//   exec PROG...  (POSIX) run PROG with the rest of the arguments in this
//                 process, with what the actions before it left
//   slowstop PATH (POSIX) on SIGTSTP, write "cleanup" and stop only once
//                 the test lets it go (PATH as for await), as less leaves
//                 its screen first; once continued, the same again
//   takeplain     (POSIX) move to a process group of its own and take the
//                 terminal for it without holding SIGTTOU off, as a
//                 program written naively does (from the background of its
//                 job the kernel stops it)
//   stoploop      (POSIX) stop itself with SIGSTOP, and again each time it
//                 is continued
//   suspendjob    (POSIX) as zsh's suspend does: hand the terminal to the
//                 launcher's group, join it, stop the whole group with
//                 SIGTSTP, and once continued take a group of its own and the
//                 terminal again
//   orphan PATH   (POSIX) leave behind a job that takes the terminal for a
//                 group of its own and holds it until the test lets it go
//                 (PATH as for await), as a job of an interactive shell
//                 that was killed; "-" for a job that ends at once
//   heldby PATH   (POSIX) leave behind, in this child's group, a process
//                 whose own child takes the terminal for a group of its own
//                 and holds it until the test lets it go: a job that a live
//                 process of the launcher's session still looks after
//   linger PATH   (POSIX) leave behind a process in this child's group that
//                 lives until the test lets it go
//   holdraw PATH  (POSIX) switch the terminal to raw, wait until the test
//                 lets it go (PATH as for await) and put it back, as an
//                 editor or pager does
//   ignored       (POSIX) report the ignored signals, "ignored:1,13\n" or
//                 "ignored:none\n"
//   countcont     (POSIX) count each SIGCONT from now on (a stop by
//                 SIGTSTP stays its default's)
//   conts         (POSIX) report that count, "conts:N\n"
//   clock         (POSIX) report the monotonic clock in milliseconds,
//                 "clock:N\n" (in a time namespace, the namespace's)
//   fillout       (POSIX) make standard output non-blocking (for everyone
//                 who shares it) and write to it until it is full
//   tag WORD      do nothing: WORD marks this child for the test
//   kill SIG      end by signal SIG
//   mode          report the console input mode of standard input (Windows)
//                 as "mode:0x%X\n"
//   run LINE      (Windows) start LINE as a raw command line, wait, and
//                 report its 32-bit exit status as "status:0x%08X\n"; LINE
//                 is taken as UTF-16, so every character reaches it
//   wcmdline      report the command line Windows holds for this process
//                 (UTF-16) as UTF-8, "wcmdline:<...>\n", and stop
//   open PATH     report the first line of file PATH (a UTF-16 name on
//                 Windows) as "open:<...>\n", or "open:failed\n"
//   breaker PATH  (Windows) leave behind a process on this console that,
//                 once a file PATH exists, sends the console's Ctrl+Break
//                 to every process on it, as the console does for the key,
//                 and writes to PATH-sent "sent\n", or "refused ERROR\n"
//                 where the console would not send it
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// after windows.h, whose types it uses
#include <shellapi.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

// Returns false once the descriptor takes no more.
bool WriteTo(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
#ifdef _WIN32
    int n = _write(fd, bytes.data() + done, (unsigned)(bytes.size() - done));
#else
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n <= 0) {
      return false;
    }
    done += (size_t)n;
  }
  return true;
}

void WriteAll(const std::string& bytes) { WriteTo(1, bytes); }

int ReadSome(char* buffer, size_t size) {
#ifdef _WIN32
  return _read(0, buffer, (unsigned)size);
#else
  return (int)read(0, buffer, size);
#endif
}

std::string Decode(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == 'n') {
      out += '\n';
    } else if (*p == 'r') {
      out += '\r';
    } else if (*p == 'x' && p[1] != '\0' && p[2] != '\0') {
      char hex[3] = {p[1], p[2], '\0'};
      out += (char)strtoul(hex, nullptr, 16);
      p += 2;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string Escape(const char* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    unsigned char c = (unsigned char)bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += (char)c;
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

void SleepMs(unsigned long ms) {
#ifdef _WIN32
  Sleep(ms);
#else
  usleep((useconds_t)ms * 1000);
#endif
}

// Waits until the test lets the child go on (the action await).
void Await(const char* path) {
#ifdef _WIN32
  while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
    Sleep(5);
  }
#else
  if (strcmp(path, "-") == 0) {
    return;
  }
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char byte;
    while (read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    close(fd);
  }
#endif
}

bool IsOpen(int fd) {
#ifdef _WIN32
  return _get_osfhandle(fd) != -1;
#else
  return fcntl(fd, F_GETFD) != -1;
#endif
}

// The open descriptors from first to last, as "3,5".
std::string OpenDescriptors(int first, int last) {
  std::string out;
  for (int fd = first; fd <= last; ++fd) {
    if (IsOpen(fd)) {
      out += (out.empty() ? "" : ",") + std::to_string(fd);
    }
  }
  return out;
}

std::string SigpipeDisposition() {
#ifdef _WIN32
  return "sigpipe:none\n";
#else
  struct sigaction current;
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_IGN ? "sigpipe:ignored\n"
                                       : "sigpipe:default\n";
#endif
}

void LeaveTerminalRaw() {
#ifdef _WIN32
  SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 0);
#else
  struct termios settings;
  if (tcgetattr(0, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(0, TCSANOW, &settings);
  }
#endif
}

#ifndef _WIN32
bool LeaveTerminal(const std::string& mode) {
  struct termios settings;
  if (tcgetattr(0, &settings) != 0) {
    return false;
  }
  if (mode == "raw-min0") {
    cfmakeraw(&settings);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
  } else if (mode == "cbreak") {
    settings.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
    settings.c_lflag |= ISIG;
  } else if (mode == "noecho-nosig") {
    settings.c_lflag &= ~(tcflag_t)(ECHO | ISIG);
    settings.c_lflag |= ICANON;
  } else {
    return false;
  }
  return tcsetattr(0, TCSANOW, &settings) == 0;
}

std::string IgnoredSignals() {
  std::string out;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      out += (out.empty() ? "" : ",") + std::to_string(signal);
    }
  }
  return "ignored:" + (out.empty() ? std::string("none") : out) + "\n";
}

void HoldRaw(const char* gate) {
  struct termios saved;
  if (tcgetattr(0, &saved) != 0) {
    return;
  }
  struct termios raw = saved;
  cfmakeraw(&raw);
  tcsetattr(0, TCSANOW, &raw);
  Await(gate);
  tcsetattr(0, TCSANOW, &saved);
}

void FillOutput() {
  fcntl(1, F_SETFL, fcntl(1, F_GETFL) | O_NONBLOCK);
  char block[4096];
  memset(block, 'f', sizeof block);
  while (write(1, block, sizeof block) > 0 || write(1, block, 1) > 0) {
  }
}

// A process's state as /proc shows it ('T' when stopped).
char StateOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* file = fopen(path, "r");
  char state = 0;
  if (file != nullptr) {
    if (fscanf(file, "%*d (%*[^)]) %c", &state) != 1) {
      state = 0;
    }
    fclose(file);
  }
  return state;
}

// Where in the kernel a process sleeps, as /proc shows it.
std::string WaitChannelOf(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/wchan", (int)pid);
  FILE* file = fopen(path, "r");
  char channel[128] = "";
  if (file != nullptr) {
    if (fgets(channel, sizeof channel, file) == nullptr) {
      channel[0] = '\0';
    }
    fclose(file);
  }
  return channel;
}

volatile sig_atomic_t gContinues = 0;

void CountContinue(int) { gContinues = gContinues + 1; }

// The action catch: only calls that are safe in a handler.
void TellCaught(int signal) {
  int saved = errno;
  char text[24] = "caught:";
  size_t n = 7;
  char digits[8];
  size_t count = 0;
  for (int rest = signal; rest > 0 || count == 0; rest /= 10) {
    digits[count++] = (char)('0' + rest % 10);
  }
  while (count > 0) {
    text[n++] = digits[--count];
  }
  text[n++] = '\n';
  ssize_t written = write(1, text, n);
  (void)written;
  errno = saved;
}

std::string BlockedSignals() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::string out;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) {
      out += (out.empty() ? "" : ",") + std::to_string(signal);
    }
  }
  return "sigmask:" + (out.empty() ? std::string("none") : out) + "\n";
}
#endif

#ifndef _WIN32
const char* gSlowStopGate = "-";

// What less does on Ctrl+Z: its own work first, then the stop.
void SlowStop(int) {
  static const char kCleanup[] = "cleanup\n";
  ssize_t written = write(1, kCleanup, sizeof kCleanup - 1);
  (void)written;
  Await(gSlowStopGate);
  signal(SIGTSTP, SIG_DFL);
  sigset_t tstp;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
  raise(SIGTSTP);
  signal(SIGTSTP, SlowStop);
}
#endif

void TakeTerminalForGroup() {
#ifndef _WIN32
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);
  tcsetpgrp(0, getpgrp());
  sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
#endif
}

void TakeTerminal() {
#ifndef _WIN32
  setpgid(0, 0);
#endif
  TakeTerminalForGroup();
}

#ifndef _WIN32
// The action joingroup. The process left behind leads its group until it
// reads the end of a pipe that only this child holds open.
void JoinGroupLedByAnother() {
  int ends[2];
  if (pipe(ends) != 0) {
    return;
  }
  pid_t leader = fork();
  if (leader == 0) {
    close(ends[1]);
    setpgid(0, 0);
    char byte;
    while (read(ends[0], &byte, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  close(ends[0]);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  // From both sides, as a shell does, so that the group is there in time.
  setpgid(leader, leader);
  setpgid(0, leader);
}
#endif

[[noreturn]] void KillSelf(int signal) {
#ifdef _WIN32
  // Windows has no signals; an abnormal end is a status of its own.
  TerminateProcess(GetCurrentProcess(), 0xC0000000u | (unsigned)signal);
  ExitProcess(1);
#else
  struct sigaction fallback;
  memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigaction(signal, &fallback, nullptr);
  raise(signal);
  _exit(1);
#endif
}

#ifdef _WIN32
// The arguments as Windows holds them: every character, whatever the ANSI
// code page.
LPWSTR WideArgument(int index) {
  static int count = 0;
  static LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  static wchar_t none[] = L"";
  return arguments != nullptr && index < count ? arguments[index] : none;
}

std::string Utf8(const wchar_t* text) {
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? (size_t)size : 1, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}
#endif

std::string FirstLineOf(int index, const char* path) {
#ifdef _WIN32
  (void)path;
  FILE* file = _wfopen(WideArgument(index), L"rb");
#else
  (void)index;
  FILE* file = fopen(path, "rb");
#endif
  if (file == nullptr) {
    return "open:failed\n";
  }
  char line[256] = "";
  if (fgets(line, sizeof line, file) == nullptr) {
    line[0] = '\0';
  }
  fclose(file);
  line[strcspn(line, "\r\n")] = '\0';
  return "open:" + Escape(line, strlen(line)) + "\n";
}

std::string RunAndReport(int index) {
#ifdef _WIN32
  std::wstring line = WideArgument(index);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return "status:not-started\n";
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  char text[32];
  snprintf(text, sizeof text, "status:0x%08lX\n", (unsigned long)status);
  return text;
#else
  (void)index;
  return "status:unsupported\n";
#endif
}

#ifdef _WIN32
// The process that breaker leaves behind: it outlives the Ctrl+Break it
// sends.
BOOL WINAPI Survive(DWORD) { return TRUE; }

bool StartBreaker(int index) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) {
    return false;
  }
  std::wstring line = std::wstring(L"\"") + self + L"\" sendbreak \"" +
                      WideArgument(index) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
#endif

[[noreturn]] void ExitWith(unsigned long status) {
#ifdef _WIN32
  ExitProcess((UINT)status);
#else
  _exit((int)status);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes as given: no "\r" added before each "\n".
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  for (int i = 1; i < argc; ++i) {
    std::string action = argv[i];
    const char* operand = i + 1 < argc ? argv[i + 1] : "";
    if (action == "exit") {
      ExitWith(strtoul(operand, nullptr, 0));
    } else if (action == "write") {
      WriteAll(Decode(operand));
      ++i;
    } else if (action == "sleep") {
      SleepMs(strtoul(operand, nullptr, 10));
      ++i;
    } else if (action == "await") {
      Await(operand);
      ++i;
    } else if (action == "read") {
      char buffer[4096];
      size_t want = strtoul(operand, nullptr, 10);
      int n = ReadSome(buffer, want < sizeof buffer ? want : sizeof buffer);
      WriteAll("read:" + Escape(buffer, n > 0 ? (size_t)n : 0) + "\n");
      ++i;
    } else if (action == "readall") {
      char buffer[4096];
      size_t total = 0;
      for (int n; (n = ReadSome(buffer, sizeof buffer)) > 0;) {
        total += (size_t)n;
      }
      WriteAll("readall:" + std::to_string(total) + "\n");
    } else if (action == "args") {
      std::string out;
      for (int j = 0; j < argc; ++j) {
        out += "<" + Escape(argv[j], strlen(argv[j])) + ">";
      }
      WriteAll(out + "\n");
      return 0;
    } else if (action == "cmdline") {
#ifdef _WIN32
      const char* line = GetCommandLineA();
      WriteAll("cmdline:" + Escape(line, strlen(line)) + "\n");
#else
      WriteAll("cmdline:unavailable\n");
#endif
      return 0;
    } else if (action == "fds") {
      WriteAll("fds:" + OpenDescriptors(3, 63) + "\n");
    } else if (action == "std") {
      std::string line = "std:" + OpenDescriptors(0, 2) + "\n";
      int target = IsOpen(1) ? 1 : IsOpen(2) ? 2 : -1;
      if (target > 0 && !WriteTo(target, line)) {
        return 101;
      }
    } else if (action == "sigpipe") {
      WriteAll(SigpipeDisposition());
    } else if (action == "closeout") {
#ifdef _WIN32
      _close(1);
#else
      close(1);
#endif
    } else if (action == "raw") {
      LeaveTerminalRaw();
    } else if (action == "newgroup") {
#ifndef _WIN32
      setpgid(0, 0);
#endif
    } else if (action == "foreground") {
      TakeTerminal();
#ifndef _WIN32
    } else if (action == "joingroup") {
      JoinGroupLedByAnother();
    } else if (action == "setpgid") {
      if (setpgid(0, (pid_t)strtol(operand, nullptr, 10)) != 0) {
        return 104;
      }
      ++i;
    } else if (action == "take") {
      TakeTerminalForGroup();
    } else if (action == "owner") {
      WriteAll(tcgetpgrp(0) == getpgrp() ? "owner:yes\n" : "owner:no\n");
    } else if (action == "stop") {
      raise(SIGSTOP);
    } else if (action == "clock") {
      struct timespec now = {0, 0};
      clock_gettime(CLOCK_MONOTONIC, &now);
      WriteAll(
          "clock:" +
          std::to_string((long long)now.tv_sec * 1000 + now.tv_nsec / 1000000) +
          "\n");
    } else if (action == "suspend") {
      pid_t self = getpid();
      pid_t parent = getppid();
      if (fork() == 0) {
        for (char state; (state = StateOf(self)) != 'T' && state != 0;) {
          usleep(1000);
        }
        // Once the parent has dealt with the stop (it waits for this child
        // again), unless it continued the child itself meanwhile.
        while (StateOf(self) == 'T' &&
               WaitChannelOf(parent).rfind("do_sigtimedwait", 0) != 0) {
          usleep(1000);
        }
        kill(self, SIGCONT);
        _exit(0);
      }
      raise(SIGTSTP);
    } else if (action == "ignoretstp") {
      signal(SIGTSTP, SIG_IGN);
    } else if (action == "ignore") {
      signal((int)strtol(operand, nullptr, 10), SIG_IGN);
      ++i;
    } else if (action == "default") {
      signal((int)strtol(operand, nullptr, 10), SIG_DFL);
      ++i;
    } else if (action == "catch") {
      struct sigaction tell;
      memset(&tell, 0, sizeof tell);
      tell.sa_handler = TellCaught;
      tell.sa_flags = SA_RESTART;
      sigaction((int)strtol(operand, nullptr, 10), &tell, nullptr);
      ++i;
    } else if (action == "block") {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, (int)strtol(operand, nullptr, 10));
      sigprocmask(SIG_BLOCK, &one, nullptr);
      ++i;
    } else if (action == "exec") {
      if (i + 1 < argc) {
        execvp(argv[i + 1], argv + i + 1);
      }
      return 102;
    } else if (action == "slowstop") {
      gSlowStopGate = operand;
      signal(SIGTSTP, SlowStop);
      ++i;
    } else if (action == "takeplain") {
      setpgid(0, 0);
      tcsetpgrp(0, getpgrp());
    } else if (action == "stoploop") {
      for (;;) {
        raise(SIGSTOP);
      }
    } else if (action == "suspendjob") {
      pid_t launchers = getpgid(getppid());
      sigset_t ttou;
      sigemptyset(&ttou);
      sigaddset(&ttou, SIGTTOU);
      sigprocmask(SIG_BLOCK, &ttou, nullptr);
      tcsetpgrp(0, launchers);
      sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
      setpgid(0, launchers);
      kill(-launchers, SIGTSTP);
      TakeTerminal();
    } else if (action == "orphan") {
      if (fork() == 0) {
        TakeTerminal();
        Await(operand);
        _exit(0);
      }
      // Until the job has the terminal, as a shell waits for it.
      for (int tries = 0; tries < 500 && tcgetpgrp(0) == getpgrp(); ++tries) {
        SleepMs(2);
      }
      ++i;
    } else if (action == "heldby" || action == "heldbyfamily") {
      // A job in a group of its own, holding the terminal, whose parent
      // stays in the launcher's group; in its family, with a child of its
      // own in that group.
      if (fork() == 0) {
        pid_t job = fork();
        if (job == 0) {
          TakeTerminal();
          if (action == "heldbyfamily" && fork() == 0) {
            Await(operand);
            _exit(0);
          }
          Await(operand);
          _exit(0);
        }
        waitpid(job, nullptr, 0);
        _exit(0);
      }
      for (int tries = 0; tries < 500 && tcgetpgrp(0) == getpgrp(); ++tries) {
        SleepMs(2);
      }
      ++i;
    } else if (action == "linger") {
      if (fork() == 0) {
        Await(operand);
        _exit(0);
      }
      ++i;
    } else if (action == "holdraw") {
      HoldRaw(operand);
      ++i;
    } else if (action == "ignored") {
      WriteAll(IgnoredSignals());
    } else if (action == "countcont") {
      struct sigaction count;
      memset(&count, 0, sizeof count);
      count.sa_handler = CountContinue;
      count.sa_flags = SA_RESTART;
      sigaction(SIGCONT, &count, nullptr);
    } else if (action == "conts") {
      WriteAll("conts:" + std::to_string((int)gContinues) + "\n");
    } else if (action == "fillout") {
      FillOutput();
    } else if (action == "tty") {
      if (!LeaveTerminal(operand)) {
        return 102;
      }
      ++i;
    } else if (action == "nonblock") {
      fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    } else if (action == "sigmask") {
      WriteAll(BlockedSignals());
#endif
    } else if (action == "env") {
      const char* value = getenv(operand);
      WriteAll(std::string("env:") + operand +
               (value != nullptr ? std::string("=") + value : " unset") + "\n");
      ++i;
    } else if (action == "mode") {
#ifdef _WIN32
      DWORD mode = 0;
      char text[32];
      snprintf(text, sizeof text, "mode:0x%lX\n",
               GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)
                   ? (unsigned long)mode
                   : 0xDEADul);
      WriteAll(text);
#else
      WriteAll("mode:unavailable\n");
#endif
    } else if (action == "run") {
      WriteAll(RunAndReport(i + 1));
      ++i;
    } else if (action == "wcmdline") {
#ifdef _WIN32
      std::string line = Utf8(GetCommandLineW());
      WriteAll("wcmdline:" + Escape(line.data(), line.size()) + "\n");
#else
      WriteAll("wcmdline:unavailable\n");
#endif
      return 0;
    } else if (action == "open") {
      WriteAll(FirstLineOf(i + 1, operand));
      ++i;
#ifdef _WIN32
    } else if (action == "breaker") {
      if (!StartBreaker(i + 1)) {
        return 103;
      }
      ++i;
    } else if (action == "sendbreak") {
      SetConsoleCtrlHandler(Survive, TRUE);
      Await(operand);
      BOOL sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0);
      DWORD error = GetLastError();
      FILE* result = fopen((std::string(operand) + "-sent").c_str(), "w");
      if (result != nullptr) {
        if (sent) {
          fprintf(result, "sent\n");
        } else {
          fprintf(result, "refused %lu\n", (unsigned long)error);
        }
        fclose(result);
      }
      return sent ? 0 : 1;
#endif
    } else if (action == "tag") {
      ++i;
    } else if (action == "kill") {
      KillSelf((int)strtol(operand, nullptr, 10));
    } else {
      fprintf(stderr, "tarry_child: unknown action %s\n", action.c_str());
      return 100;
    }
  }
  return 0;
}
