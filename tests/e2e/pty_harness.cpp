#include "pty_harness.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tarry {

long long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

namespace {

const char kPrompt[] = "Press the any key...";

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr ? value : fallback;
}

long long NowMs() { return MonotonicMs(); }

void SleepMs(int ms) {
  if (ms > 0) {
    usleep((useconds_t)ms * 1000);
  }
}

std::string ReadAvailable(int fd) {
  std::string out;
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, (size_t)n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  fcntl(fd, F_SETFL, flags);
  return out;
}

std::string ReadWhole(int fd) {
  std::string out;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t n; (n = pread(fd, buffer, sizeof buffer, offset)) > 0;) {
    out.append(buffer, (size_t)n);
    offset += n;
  }
  return out;
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (!(n < 0 && errno == EINTR)) {
      return;
    }
  }
}

int TempFile(const std::string& contents) {
  std::string path = EnvOr("TMPDIR", "/tmp") + "/tarryrun-e2e-XXXXXX";
  int fd = mkstemp(&path[0]);
  if (fd < 0) {
    perror("mkstemp");
    abort();
  }
  unlink(path.c_str());
  WriteAll(fd, contents);
  lseek(fd, 0, SEEK_SET);
  return fd;
}

bool Contains(const std::string& haystack, const char* needle) {
  return haystack.find(needle) != std::string::npos;
}

// Standard descriptors for the launcher, as the launch asks for them.
struct Plumbing {
  int input = -1;   // kept by the test to see what was left unread
  int output = -1;  // kept by the test to read a redirected output
  int reader = -1;  // the test's end of a slow pipe
  int writer = -1;  // the test's end of an input pipe it closes later
};

Plumbing Prepare(const Launch& launch) {
  Plumbing p;
  if (launch.input == Input::kDevNull) {
    p.input = open("/dev/null", O_RDONLY);
  } else if (launch.input == Input::kDirectory) {
    p.input = open("/", O_RDONLY | O_DIRECTORY);
  } else if (launch.input == Input::kFile) {
    p.input = TempFile(launch.inputBytes);
  } else if (launch.input == Input::kPipe) {
    int ends[2];
    if (pipe(ends) != 0) {
      abort();
    }
    p.input = ends[0];
    WriteAll(ends[1], launch.inputBytes);
    if (launch.closeInputAfterMs > 0) {
      p.writer = ends[1];
    } else {
      close(ends[1]);
    }
  }
  if (launch.output == Output::kFile) {
    p.output = TempFile("");
  } else if (launch.output == Output::kClosedPipe) {
    int ends[2];
    if (pipe(ends) != 0) {
      abort();
    }
    close(ends[0]);
    p.output = ends[1];
  } else if (launch.output == Output::kSlowPipe) {
    int ends[2];
    if (pipe(ends) != 0) {
      abort();
    }
    p.reader = ends[0];
    p.output = ends[1];
  }
  return p;
}

// Runs words as a program found on PATH; 126 when it cannot start. A limit
// on its address space, in KiB, is set last, once nothing here allocates.
[[noreturn]] void Exec(std::vector<std::string> words,
                       long addressSpaceKb = 0) {
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(&word[0]);
  }
  argv.push_back(nullptr);
  if (addressSpaceKb > 0) {
    struct rlimit space = {(rlim_t)addressSpaceKb * 1024,
                           (rlim_t)addressSpaceKb * 1024};
    setrlimit(RLIMIT_AS, &space);
  }
  execvp(argv[0], argv.data());
  _exit(126);
}

[[noreturn]] void StartLauncher(const Launch& launch, const Plumbing& p,
                                int master, int slave) {
  close(master);
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
  int in = launch.input == Input::kTerminal ? slave : p.input;
  int out = launch.output == Output::kTerminal ? slave : p.output;
  // Move everything above the standard numbers first, so dup2 never
  // overwrites a source it still needs.
  in = in >= 0 ? fcntl(in, F_DUPFD, 10) : -1;
  out = out >= 0 ? fcntl(out, F_DUPFD, 10) : -1;
  int err = fcntl(slave, F_DUPFD, 10);
  if (in >= 0) {
    dup2(in, 0);
  } else {
    close(0);
  }
  if (out >= 0) {
    dup2(out, 1);
  } else {
    close(1);
  }
  if (!launch.closeError) {
    dup2(err, 2);
  } else {
    close(2);
  }
  for (int fd = 3; fd < 1024; ++fd) {
    close(fd);
  }
  if (launch.extraInheritedFd >= 3) {
    int extra = open("/dev/null", O_RDONLY);
    if (extra != launch.extraInheritedFd) {
      dup2(extra, launch.extraInheritedFd);
      close(extra);
    }
  }
  signal(SIGPIPE, SIG_DFL);
  // Signals that dump core end the launcher in some tests: no core files.
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  for (const std::string& entry : launch.environment) {
    putenv(strdup(entry.c_str()));
  }
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) {
    _exit(125);
  }
  for (int ignored : launch.ignoredByCaller) {
    signal(ignored, SIG_IGN);
  }
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : launch.blockedByCaller) {
    sigaddset(&blocked, signal);
  }
  sigprocmask(SIG_SETMASK, &blocked, nullptr);
  const Target& target = TheTarget();
  std::vector<std::string> words;
  if (target.UnderWine()) {
    words.push_back(target.wrapper);
  }
  words.push_back(launch.program.empty() ? target.launcher : launch.program);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  Exec(words, launch.addressSpaceKb);
}

// The pause has begun when the prompt is out and, on a terminal input, the
// launcher has switched line input, echo and signal keys off: a key typed
// earlier would be echoed, or taken as a signal where the child left signal
// keys on.
bool Paused(const Launch& launch, const Outcome& o, const Plumbing& p,
            int slave) {
  std::string shown = launch.output == Output::kFile       ? ReadWhole(p.output)
                      : launch.output == Output::kSlowPipe ? o.outputFile
                                                           : o.screen;
  if (launch.output == Output::kClosedPipe ||
      launch.output == Output::kClosed) {
    shown = kPrompt;
  }
  if (!Contains(shown, kPrompt)) {
    return false;
  }
  struct termios now;
  // Wine keeps the terminal in a raw mode of its own (see Run).
  tcflag_t pauseOff = TheTarget().UnderWine() ? ICANON : (ICANON | ECHO | ISIG);
  return tcgetattr(slave, &now) == 0 && (now.c_lflag & pauseOff) == 0;
}

// Wine draws its console onto the terminal: it hides the cursor around each
// update and ends lines with "\r\n" before the terminal adds its own "\r".
// Undo that drawing so the bytes the program wrote can be compared; exact
// bytes under Wine are also checked through redirected output.
std::string WithoutWineDrawing(std::string screen) {
  for (const char* noise : {"\x1b[?25l", "\x1b[?25h"}) {
    for (size_t at; (at = screen.find(noise)) != std::string::npos;) {
      screen.erase(at, strlen(noise));
    }
  }
  for (size_t at; (at = screen.find("\r\r\n")) != std::string::npos;) {
    screen.erase(at, 1);
  }
  return screen;
}

// What the suite needs from an ELF executable's headers: its machine, and
// whether a program header names an interpreter. Machine 0 for a file that
// is no ELF executable (a Windows one).
struct ElfFacts {
  int machine = 0;
  bool interpreter = false;
};

template <typename Header, typename ProgramHeader>
ElfFacts ReadElfAs(const std::string& bytes) {
  ElfFacts facts;
  Header header;
  if (bytes.size() < sizeof header) {
    return facts;
  }
  memcpy(&header, bytes.data(), sizeof header);
  facts.machine = header.e_machine;
  for (size_t i = 0; i < header.e_phnum; ++i) {
    size_t at = (size_t)header.e_phoff + i * header.e_phentsize;
    ProgramHeader program;
    if (at + sizeof program > bytes.size()) {
      break;
    }
    memcpy(&program, bytes.data() + at, sizeof program);
    facts.interpreter = facts.interpreter || program.p_type == PT_INTERP;
  }
  return facts;
}

ElfFacts ReadElf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)),
                    std::istreambuf_iterator<char>());
  if (bytes.size() < EI_NIDENT || bytes.compare(0, SELFMAG, ELFMAG) != 0) {
    return ElfFacts();
  }
  return bytes[EI_CLASS] == ELFCLASS64
             ? ReadElfAs<Elf64_Ehdr, Elf64_Phdr>(bytes)
             : ReadElfAs<Elf32_Ehdr, Elf32_Phdr>(bytes);
}

}  // namespace

std::string Target::AsCommand(const std::string& path) const {
  if (!UnderWine()) {
    return path;
  }
  std::string windows = "Z:" + path;
  for (char& c : windows) {
    c = c == '/' ? '\\' : c;
  }
  return windows;
}

bool Target::LauncherHolds(const std::string& text) const {
  std::ifstream file(launcher, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)),
                    std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

bool Target::LauncherIsDynamic() const { return ReadElf(launcher).interpreter; }

bool Target::LauncherIsEmulated() const {
  int machine = ReadElf(launcher).machine;
  return machine != 0 && machine != ReadElf("/proc/self/exe").machine;
}

const Target& TheTarget() {
  static const Target target = {
      EnvOr("TARRYRUN_LAUNCHER", TARRYRUN_DEFAULT_LAUNCHER),
      EnvOr("TARRYRUN_CHILD", TARRYRUN_DEFAULT_CHILD),
      EnvOr("TARRYRUN_WRAPPER", ""),
  };
  return target;
}

namespace {

// A file of /proc, or "" where the process has gone meanwhile (a stream
// would throw there: the read fails with ESRCH).
std::string ReadProc(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  std::string contents;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    contents.append(buffer, (size_t)n);
  }
  close(fd);
  return contents;
}

}  // namespace

std::vector<pid_t> ProcessesTagged(const std::string& tag) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  for (struct dirent* entry; proc != nullptr && (entry = readdir(proc));) {
    pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid <= 0) {
      continue;
    }
    std::string contents =
        ReadProc("/proc/" + std::to_string(pid) + "/cmdline");
    if (contents.find(tag) != std::string::npos) {
      found.push_back(pid);
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

namespace {

// The state and parent that follow the command name in /proc/PID/stat.
bool ReadStat(pid_t pid, char* state, pid_t* parent) {
  std::string line = ReadProc("/proc/" + std::to_string(pid) + "/stat");
  size_t name = line.rfind(')');
  int ppid = 0;
  if (name == std::string::npos ||
      sscanf(line.c_str() + name + 1, " %c %d", state, &ppid) != 2) {
    return false;
  }
  *parent = (pid_t)ppid;
  return true;
}

}  // namespace

char ProcessState(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return ReadStat(pid, &state, &parent) ? state : 0;
}

pid_t ProcessParent(pid_t pid) {
  char state = 0;
  pid_t parent = -1;
  return ReadStat(pid, &state, &parent) ? parent : -1;
}

long ProcessCpuTicks(pid_t pid) {
  std::string line = ReadProc("/proc/" + std::to_string(pid) + "/stat");
  size_t name = line.rfind(')');
  long user = 0;
  long system = 0;
  // After the name: state, then eleven fields before utime and stime.
  if (name == std::string::npos ||
      sscanf(line.c_str() + name + 1,
             " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user,
             &system) != 2) {
    return 0;
  }
  return user + system;
}

std::string WaitChannel(pid_t pid) {
  std::string channel = ReadProc("/proc/" + std::to_string(pid) + "/wchan");
  return channel == "0" ? "" : channel;
}

HoldPoints::HoldPoints(const std::string& points, const std::string& extra)
    : points_(points), extra_(extra) {
  char dir[] = "/tmp/tarryrun-hold-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  dir_ = dir;
  if (mkfifo((dir_ + "/held").c_str(), 0600) != 0 ||
      mkfifo((dir_ + "/go").c_str(), 0600) != 0) {
    perror("mkfifo");
    abort();
  }
  // Open at both ends here: the library's opens never wait, and a byte
  // written to go before it reads stays there until it does.
  held_ = open((dir_ + "/held").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  go_ = open((dir_ + "/go").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
}

HoldPoints::~HoldPoints() {
  // Whatever is still held goes on, at this point and any later one.
  for (int i = 0; i < 16; ++i) {
    Release();
  }
  close(held_);
  close(go_);
  unlink((dir_ + "/held").c_str());
  unlink((dir_ + "/background").c_str());
  unlink((dir_ + "/go").c_str());
  rmdir(dir_.c_str());
}

std::string HoldPoints::ShellPrefix() const {
  return "LD_PRELOAD='" + TheTarget().BesideChild("hold_points.so") +
         "' ASAN_OPTIONS=verify_asan_link_order=0 TARRY_HOLD='" + points_ +
         "' TARRY_HOLD_DIR='" + dir_ + "' TARRY_LOG_BACKGROUND='" + dir_ +
         "/background' " + extra_ + " ";
}

int HoldPoints::BackgroundChanges() const {
  std::string log = ReadProc(dir_ + "/background");
  int count = 0;
  for (char c : log) {
    count += c == '\n' ? 1 : 0;
  }
  return count;
}

bool HoldPoints::Held(const std::string& point) {
  reported_ += ReadAvailable(held_);
  size_t at = reported_.find(point + "\n");
  if (at == std::string::npos) {
    return false;
  }
  reported_.erase(0, at + point.size() + 1);
  return true;
}

void HoldPoints::Release() { WriteAll(go_, "g"); }

bool HoldPoints::Possible() { return TheTarget().LauncherIsDynamic(); }

std::string ChildBracket(const std::string& actions) {
  return "[" + TheTarget().ChildCommand() + " " + actions + "]";
}

std::string OnTerminal(const std::string& text) {
  std::string out;
  for (char c : text) {
    out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

Outcome Run(const Launch& launch) {
  Outcome o;
  int master = -1;
  int slave = -1;
  struct winsize size = {24, 80, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
    perror("openpty");
    abort();
  }
  tcgetattr(slave, &o.before);
  Plumbing p = Prepare(launch);
  pid_t pid = fork();
  if (pid == 0) {
    StartLauncher(launch, p, master, slave);
  }
  if (p.reader >= 0) {
    close(p.output);
    p.output = -1;
  }
  const Target& target = TheTarget();
  long long start = NowMs();
  bool typedStart = launch.typedAtStart.empty();
  bool actedAtPause = false;
  long long pausedAt = 0;
  bool typedLater = launch.typedLater.empty();
  int status = 0;
  for (;;) {
    struct pollfd watch = {master, POLLIN, 0};
    if (poll(&watch, 1, 10) > 0) {
      o.screen += ReadAvailable(master);
    }
    if (p.writer >= 0 && NowMs() - start >= launch.closeInputAfterMs) {
      close(p.writer);
      p.writer = -1;
    }
    if (p.reader >= 0 && NowMs() - start >= launch.drainAfterMs) {
      o.outputFile += ReadAvailable(p.reader);
    }
    if (!typedStart && NowMs() - start >= launch.typedAtStartDelayMs) {
      WriteAll(master, launch.typedAtStart);
      typedStart = true;
    }
    if (!actedAtPause && launch.expectPause && Paused(launch, o, p, slave)) {
      o.pauseSeen = true;
      // Wine switches the terminal to raw mode for its own console at start,
      // so the mode says nothing about the pause there: give the launcher
      // time to reach its read after the prompt, with room for a busy
      // machine.
      if (target.UnderWine()) {
        SleepMs(800);
      }
      WriteAll(master, launch.typedAtPause);
      if (launch.signalAtPause != 0) {
        kill(pid, launch.signalAtPause);
      }
      actedAtPause = true;
      pausedAt = NowMs();
    }
    if (actedAtPause && !typedLater &&
        NowMs() - pausedAt >= launch.typedLaterDelayMs) {
      WriteAll(master, launch.typedLater);
      typedLater = true;
    }
    struct rusage usage;
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      o.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
      break;
    }
    if (NowMs() - start > launch.timeoutMs) {
      o.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  if (actedAtPause && !typedLater) {
    SleepMs((int)(pausedAt + launch.typedLaterDelayMs - NowMs()));
    WriteAll(master, launch.typedLater);
  }
  // Whatever is still running of the session goes with it.
  kill(-pid, SIGKILL);
  SleepMs(20);
  o.screen += ReadAvailable(master);
  if (target.UnderWine()) {
    o.screen = WithoutWineDrawing(o.screen);
  }
  o.exited = WIFEXITED(status);
  o.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  tcgetattr(slave, &o.after);

  struct termios peek = o.after;
  peek.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  peek.c_cc[VMIN] = 0;
  peek.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &peek);
  o.terminalLeft = ReadAvailable(slave);
  if (p.output >= 0 && launch.output == Output::kFile) {
    o.outputFile = ReadWhole(p.output);
  }
  if (p.input >= 0 && launch.input != Input::kDevNull) {
    o.inputLeft = ReadAvailable(p.input);
  }
  if (p.reader >= 0) {
    o.outputFile += ReadAvailable(p.reader);
  }
  for (int fd : {p.input, p.output, p.reader, p.writer, master, slave}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  return o;
}

Session::Session(const std::vector<std::string>& argv,
                 const std::vector<std::string>& environment) {
  struct winsize size = {24, 80, 0, 0};
  if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
    perror("openpty");
    abort();
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(master_);
    setsid();
    ioctl(slave_, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; ++fd) {
      dup2(slave_, fd);
    }
    for (int fd = 3; fd < 1024; ++fd) {
      close(fd);
    }
    // A plain prompt and no start-up file of the user's.
    setenv("PS1", "$ ", 1);
    unsetenv("ENV");
    for (const std::string& entry : environment) {
      putenv(strdup(entry.c_str()));
    }
    Exec(argv);
  }
}

Session::~Session() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  close(master_);
  close(slave_);
}

void Session::Type(const std::string& bytes) { WriteAll(master_, bytes); }

void Session::TypeFg(const std::string& line) {
  size_t from = screen_.size();
  Type(line);
  if (!TheTarget().LauncherIsEmulated()) {
    return;
  }
  // The shell says so when the job stops again: the stop may come and go
  // between two looks at the terminal's holder. Only what follows the echo
  // of this line counts: output from before it may still be arriving.
  std::string echoed = line.substr(0, line.find('\n'));
  auto saysStopped = [&] {
    size_t echo = screen_.find(echoed, from);
    if (echoed.empty() || echo == std::string::npos) {
      return false;
    }
    for (const char* word : {"Stopped", "stopped", "suspended"}) {
      if (screen_.find(word, echo + echoed.size()) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  pid_t job = -1;
  WaitUntil(
      [&] {
        pid_t holder = ForegroundGroup();
        job = holder > 0 && holder != pid_ ? holder : job;
        return job > 0 || saysStopped();
      },
      2000);
  if (saysStopped() || (job > 0 && WaitUntil(
                                       [&] {
                                         return saysStopped() ||
                                                (ForegroundGroup() == pid_ &&
                                                 ProcessState(job) == 'T');
                                       },
                                       700))) {
    Type(line);
  }
}

void Session::Pump(int ms) {
  struct pollfd watch = {master_, POLLIN, 0};
  if (poll(&watch, 1, ms) > 0) {
    screen_ += ReadAvailable(master_);
  }
}

bool Session::WaitFor(const std::string& text, int timeoutMs) {
  bool found =
      WaitUntil([&] { return screen_.find(text, seen_) != std::string::npos; },
                timeoutMs);
  if (found) {
    seen_ = screen_.find(text, seen_) + text.size();
  }
  return found;
}

struct termios Session::Settings() const {
  struct termios now {};
  tcgetattr(slave_, &now);
  return now;
}

void Session::SetSettings(const struct termios& settings) {
  tcsetattr(slave_, TCSANOW, &settings);
}

pid_t Session::ForegroundGroup() const { return tcgetpgrp(master_); }

bool Session::WaitForExit(int* status, int timeoutMs) {
  return WaitUntil([&] { return waitpid(pid_, status, WNOHANG) == pid_; },
                   timeoutMs);
}

int Session::KeyAtThePause() {
  if (!WaitFor(kPrompt) || !WaitUntil([&] {
        return (Settings().c_lflag & (ICANON | ECHO | ISIG)) == 0;
      })) {
    return -1;
  }
  Type("k");
  int status = 0;
  return WaitForExit(&status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarry
