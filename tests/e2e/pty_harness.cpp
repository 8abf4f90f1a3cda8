#include "pty_harness.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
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
#include <utmp.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>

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
    if (launch.closeInputAfterMs > 0 || !launch.pipedLater.empty()) {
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
                                int slave, const std::string& program) {
  // Above the standard numbers first, so that the terminal going there does
  // not overwrite them.
  int in = p.input >= 0 ? fcntl(p.input, F_DUPFD, 10) : -1;
  int out = p.output >= 0 ? fcntl(p.output, F_DUPFD, 10) : -1;
  // A session of its own, with the terminal as its controlling terminal on
  // descriptors 0, 1 and 2.
  if (login_tty(slave) != 0) {
    _exit(124);
  }
  if (launch.input != Input::kTerminal) {
    if (in >= 0) {
      dup2(in, 0);
    } else {
      close(0);
    }
  }
  if (launch.output != Output::kTerminal) {
    if (out >= 0) {
      dup2(out, 1);
    } else {
      close(1);
    }
  }
  if (launch.closeError) {
    close(2);
  }
  closefrom(3);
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
  words.push_back(program);
  words.insert(words.end(), launch.args.begin(), launch.args.end());
  Exec(words, launch.addressSpaceKb);
}

// Under Wine the program runs from a copy of a name of its own, which no
// other case running beside this one has: the console tool finds its
// process by that name.
class OwnName {
 public:
  explicit OwnName(const std::string& program) {
    static int runs = 0;
    std::string base = program.substr(program.rfind('/') + 1);
    std::string stem = base.substr(0, base.rfind('.'));
    dir_ = EnvOr("TMPDIR", "/tmp") + "/tarryrun-wine-XXXXXX";
    if (mkdtemp(&dir_[0]) == nullptr) {
      perror("mkdtemp");
      abort();
    }
    name_ = stem + "-" + std::to_string(getpid()) + "-" +
            std::to_string(++runs) + ".exe";
    path_ = dir_ + "/" + name_;
    std::ifstream from(program, std::ios::binary);
    std::ofstream to(path_, std::ios::binary);
    to << from.rdbuf();
    to.close();
    if (!from || !to || chmod(path_.c_str(), 0755) != 0) {
      fprintf(stderr, "cannot copy %s to %s\n", program.c_str(), path_.c_str());
      abort();
    }
  }
  ~OwnName() {
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  OwnName(const OwnName&) = delete;
  OwnName& operator=(const OwnName&) = delete;
  const std::string& Path() const { return path_; }
  const std::string& Name() const { return name_; }

 private:
  std::string dir_;
  std::string name_;
  std::string path_;
};

// The console input mode of the process named name, as the console tool
// reads it by attaching to its console; -1 where it cannot (the process
// has not got that far, or has ended).
long ConsoleModeOf(const std::string& name) {
  const Target& target = TheTarget();
  std::string report = EnvOr("TMPDIR", "/tmp") + "/tarryrun-mode-XXXXXX";
  int fd = mkstemp(&report[0]);
  if (fd < 0) {
    return -1;
  }
  close(fd);
  pid_t tool = fork();
  if (tool == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    closefrom(3);
    Exec({target.wrapper, target.consoleTool, "screen", name,
          target.AsCommand(report)});
  }
  int status = 0;
  long mode = -1;
  if (tool > 0 && waitpid(tool, &status, 0) == tool && WIFEXITED(status) &&
      WEXITSTATUS(status) == 0) {
    int in = open(report.c_str(), O_RDONLY);
    std::string first = in >= 0 ? ReadWhole(in) : "";
    if (in >= 0) {
      close(in);
    }
    if (first.compare(0, 5, "mode:") == 0) {
      mode = strtol(first.c_str() + 5, nullptr, 16);
    }
  }
  unlink(report.c_str());
  return mode;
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

// The headers come first: the file's start holds them (a linker puts the
// program headers straight after the ELF header), and reading no more
// keeps a sanitized build's first test from reading megabytes.
ElfFacts ReadElf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(64 * 1024, '\0');
  file.read(&bytes[0], (std::streamsize)bytes.size());
  bytes.resize((size_t)file.gcount());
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

namespace {

// A fact the build gave in the environment ("1" or "0"), or else what
// sniff() finds.
template <typename Sniff>
bool Fact(const char* name, Sniff sniff) {
  const char* value = getenv(name);
  if (value != nullptr && *value != '\0') {
    return strcmp(value, "0") != 0;
  }
  return sniff();
}

bool FileHolds(const std::string& path, const std::string& text) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)),
                    std::istreambuf_iterator<char>());
  return bytes.find(text) != std::string::npos;
}

Target ReadTarget() {
  Target target;
  target.launcher = EnvOr("TARRYRUN_LAUNCHER", TARRYRUN_DEFAULT_LAUNCHER);
  target.child = EnvOr("TARRYRUN_CHILD", TARRYRUN_DEFAULT_CHILD);
  target.wrapper = EnvOr("TARRYRUN_WRAPPER", "");
  target.consoleTool = EnvOr("TARRYRUN_CONSOLE_TOOL", "");
  const std::string& launcher = target.launcher;
  ElfFacts elf = ReadElf(launcher);
  target.staticLauncher = Fact("TARRYRUN_LAUNCHER_STATIC", [&] {
    return elf.machine != 0 && !elf.interpreter;
  });
  target.sanitized = Fact("TARRYRUN_SANITIZED",
                          [&] { return FileHolds(launcher, "__asan_init"); });
  target.emulated = Fact("TARRYRUN_EMULATED", [&] {
    return elf.machine != 0 && elf.machine != ReadElf("/proc/self/exe").machine;
  });
  return target;
}

}  // namespace

const Target& TheTarget() {
  static const Target target = ReadTarget();
  return target;
}

std::string ProcFile(pid_t pid, const std::string& name) {
  // Not a stream: a read of a process that went meanwhile fails (ESRCH),
  // and a stream would throw there.
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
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

std::vector<pid_t> AllProcesses() {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  for (struct dirent* entry; proc != nullptr && (entry = readdir(proc));) {
    pid_t pid = (pid_t)atoi(entry->d_name);
    if (pid > 0) {
      found.push_back(pid);
    }
  }
  if (proc != nullptr) {
    closedir(proc);
  }
  return found;
}

std::vector<pid_t> ProcessesTagged(const std::string& tag) {
  std::vector<pid_t> found;
  for (pid_t pid : AllProcesses()) {
    if (ProcFile(pid, "cmdline").find(tag) != std::string::npos) {
      found.push_back(pid);
    }
  }
  return found;
}

ProcessStat StatOf(pid_t pid) {
  ProcessStat stat;
  std::string line = ProcFile(pid, "stat");
  // The name may hold anything, a ")" too: the fields follow the last one.
  size_t name = line.rfind(')');
  char state = 0;
  int parent = 0;
  int group = 0;
  long user = 0;
  long system = 0;
  // After the state, parent and group: eleven fields before utime and
  // stime.
  if (name != std::string::npos &&
      sscanf(line.c_str() + name + 1,
             " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &state,
             &parent, &group, &user, &system) == 5) {
    stat.state = state;
    stat.parent = (pid_t)parent;
    stat.group = (pid_t)group;
    stat.cpuTicks = user + system;
  }
  return stat;
}

bool GroupHasLiveProcess(pid_t group) {
  for (pid_t pid : AllProcesses()) {
    ProcessStat stat = StatOf(pid);
    if (stat.group == group && stat.state != 'Z' && stat.state != 'X' &&
        stat.state != 0) {
      return true;
    }
  }
  return false;
}

char ProcessState(pid_t pid) { return StatOf(pid).state; }

pid_t ProcessParent(pid_t pid) { return StatOf(pid).parent; }

bool Ended(pid_t pid) {
  char state = ProcessState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

std::string WaitChannel(pid_t pid) {
  std::string channel = ProcFile(pid, "wchan");
  return channel == "0" ? "" : channel;
}

bool SleepsIn(pid_t pid, std::initializer_list<const char*> channels) {
  std::string channel = WaitChannel(pid);
  for (const char* wait : channels) {
    if (channel.rfind(wait, 0) == 0) {
      return true;
    }
  }
  return false;
}

namespace {

// A mask of signals from /proc/PID/status, by its field's name.
unsigned long long SignalField(const std::string& status, const char* name) {
  std::string field = std::string("\n") + name + ":";
  size_t at = status.find(field);
  return at == std::string::npos
             ? 0
             : strtoull(status.c_str() + at + field.size(), nullptr, 16);
}

}  // namespace

bool SignalPending(pid_t pid) {
  std::string status = ProcFile(pid, "status");
  return (SignalField(status, "SigPnd") | SignalField(status, "ShdPnd")) != 0;
}

bool SentSignalPending(pid_t pid) {
  return SignalField(ProcFile(pid, "status"), "ShdPnd") != 0;
}

bool SignalOnItsWay(pid_t pid) {
  std::string status = ProcFile(pid, "status");
  return ((SignalField(status, "SigPnd") | SignalField(status, "ShdPnd")) &
          ~SignalField(status, "SigBlk")) != 0;
}

std::string OpenInProc(pid_t pid) {
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::string found;
  DIR* fds = opendir(dir.c_str());
  if (fds == nullptr) {
    return "(no " + dir + ")";
  }
  for (struct dirent* entry; (entry = readdir(fds)) != nullptr;) {
    char target[256] = {};
    std::string link = dir + "/" + entry->d_name;
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 &&
        std::string(target).rfind("/proc", 0) == 0) {
      found += std::string(target) + " ";
    }
  }
  closedir(fds);
  return found;
}

TempDir::TempDir(const std::string& name) {
  std::string pattern = EnvOr("TMPDIR", "/tmp") + "/" + name + "-XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Only what the test made there: nftw with no links followed.
  nftw(
      path_.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) {
        return remove(path);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

Gate::Gate() {
  char dir[] = "/tmp/tarryrun-gate-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    perror("mkdtemp");
    abort();
  }
  dir_ = dir;
  if (!TheTarget().UnderWine()) {
    if (mkfifo((dir_ + "/gate").c_str(), 0600) != 0) {
      perror("mkfifo");
      abort();
    }
    // Open at both ends here: the child's open never waits, and bytes
    // written before it reads stay there until it does.
    fifo_ = open((dir_ + "/gate").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
}

Gate::~Gate() {
  if (fifo_ >= 0) {
    close(fifo_);
  }
  unlink((dir_ + "/gate").c_str());
  rmdir(dir_.c_str());
}

std::string Gate::Path() const { return TheTarget().AsCommand(dir_ + "/gate"); }

void Gate::Open(int count) const {
  if (fifo_ >= 0) {
    WriteAll(fifo_, std::string((size_t)count, 'g'));
  } else {
    close(open((dir_ + "/gate").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  }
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
  std::ifstream file(dir_ + "/background");
  std::string log((std::istreambuf_iterator<char>(file)),
                  std::istreambuf_iterator<char>());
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

bool HoldPoints::Possible() {
  const Target& target = TheTarget();
  return !target.staticLauncher && !target.emulated && !target.UnderWine();
}

const char* HoldPoints::WhyNot() {
  return "the launcher runs through no dynamic loader here (static, or "
         "emulated), so no library can be preloaded into it to hold it at a "
         "point: this case runs in the native and asan builds";
}

std::string OnlyPosix(const std::string& why) {
  return why + " (the native, asan, static and ARM builds run this case)";
}

std::string OnlyWindows(const std::string& why) {
  return why + " (the win32 and win64 builds run this case, under Wine)";
}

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

namespace {

// Once the launcher has ended: what the typing left for the terminal's
// line discipline is taken in under the settings of now (its echo goes out,
// a read of the terminal in line mode waits for that work to finish, and
// one that cannot wait returns what is complete), then the screen.
std::string SettleAndReadScreen(int master, int slave, std::string* taken) {
  *taken = ReadAvailable(slave);
  return ReadAvailable(master);
}

}  // namespace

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
  const Target& target = TheTarget();
  std::string program =
      launch.program.empty() ? target.launcher : launch.program;
  std::unique_ptr<OwnName> own;
  if (target.UnderWine() && launch.expectPause) {
    if (target.consoleTool.empty()) {
      fprintf(stderr,
              "under Wine TARRYRUN_CONSOLE_TOOL must name "
              "console_tool.exe, which tells when the pause began\n");
      abort();
    }
    own = std::make_unique<OwnName>(program);
    program = own->Path();
  }
  pid_t pid = fork();
  if (pid == 0) {
    StartLauncher(launch, p, slave, program);
  }
  if (p.reader >= 0) {
    close(p.output);
    p.output = -1;
  }
  long long start = MonotonicMs();
  bool typedStart = launch.typedAtStart.empty();
  bool actedAtPause = false;
  bool typedLater = launch.typedLater.empty();
  bool pipedLater = launch.pipedLater.empty();
  long long waitingSince = 0;
  int status = 0;
  bool ended = false;
  for (;;) {
    struct pollfd watch = {master, POLLIN, 0};
    if (poll(&watch, 1, 10) > 0) {
      o.screen += ReadAvailable(master);
    }
    if (p.writer >= 0) {
      // The prompt is out, the wait for input begins: from then on the
      // window runs (a wait that spins never sleeps, so the prompt marks
      // it, not a wait channel).
      if (waitingSince == 0 && Contains(o.screen, kPrompt)) {
        waitingSince = MonotonicMs();
      }
      if (waitingSince > 0 && launch.closeInputAfterMs > 0 &&
          MonotonicMs() - waitingSince >= launch.closeInputAfterMs) {
        close(p.writer);
        p.writer = -1;
      }
    }
    if (!pipedLater && Contains(o.screen, kPrompt) && !SignalOnItsWay(pid) &&
        SleepsIn(pid, {"poll_schedule_timeout", "do_sys_poll"})) {
      WriteAll(p.writer, launch.pipedLater);
      pipedLater = true;
    }
    if (p.reader >= 0 && MonotonicMs() - start >= launch.drainAfterMs) {
      o.outputFile += ReadAvailable(p.reader);
    }
    if (!typedStart && Contains(o.screen, launch.startShows.c_str())) {
      WriteAll(master, launch.typedAtStart);
      typedStart = true;
      if (launch.startGate != nullptr) {
        launch.startGate->Open();
      }
    }
    // Wine switches the terminal to raw mode for its own console at start,
    // so the terminal's mode says nothing about the pause there: the
    // console's own does, as the console tool reads it.
    if (!actedAtPause && launch.expectPause && Paused(launch, o, p, slave) &&
        (!own || ConsoleModeOf(own->Name()) == 0)) {
      o.pauseSeen = true;
      WriteAll(master, launch.typedAtPause);
      if (launch.signalAtPause != 0) {
        kill(pid, launch.signalAtPause);
      }
      actedAtPause = true;
    }
    // Only the launcher can take the signal or the key on from here: once
    // nothing is on its way to it and it sleeps in its wait for a key, it
    // has done all that they made it do.
    if (actedAtPause && !typedLater &&
        launch.typedLaterWhen == Launch::Later::kWaiting &&
        !SignalOnItsWay(pid) && SleepsIn(pid, {"do_epoll_wait"})) {
      WriteAll(master, launch.typedLater);
      typedLater = true;
    }
    struct rusage usage;
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) {
      o.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
      ended = true;
      break;
    }
    if (MonotonicMs() - start > launch.timeoutMs) {
      o.timedOut = true;
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  // Wine's console host, in the launcher's group, hands the terminal its
  // settings back once the launcher has gone, and then ends by itself: its
  // work is waited for, as far as it goes, before it goes with the rest.
  if (ended && target.UnderWine()) {
    struct termios now;
    for (long long until = MonotonicMs() + 10000;
         MonotonicMs() < until && GroupHasLiveProcess(pid) &&
         !(tcgetattr(slave, &now) == 0 && SameSettings(now, o.before));) {
      struct pollfd watch = {master, POLLIN, 0};
      if (poll(&watch, 1, 10) > 0) {
        o.screen += ReadAvailable(master);
      }
    }
  }
  // Whatever is still running of the session goes with it.
  kill(-pid, SIGKILL);
  if (ended && actedAtPause && !typedLater) {
    WriteAll(master, launch.typedLater);
  }
  if (ended && !pipedLater) {
    WriteAll(p.writer, launch.pipedLater);
  }
  o.exited = WIFEXITED(status);
  o.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  tcgetattr(slave, &o.after);
  std::string taken;
  o.screen += SettleAndReadScreen(master, slave, &taken);
  if (target.UnderWine()) {
    o.screen = WithoutWineDrawing(o.screen);
  }

  struct termios peek = o.after;
  peek.c_lflag &= ~(tcflag_t)(ICANON | ECHO);
  peek.c_cc[VMIN] = 0;
  peek.c_cc[VTIME] = 0;
  tcsetattr(slave, TCSANOW, &peek);
  o.terminalLeft = taken + ReadAvailable(slave);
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
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) {
    perror("forkpty");
    abort();
  }
  if (pid_ == 0) {
    closefrom(3);
    // A plain prompt and no start-up file of the user's.
    setenv("PS1", "$ ", 1);
    unsetenv("ENV");
    for (const std::string& entry : environment) {
      putenv(strdup(entry.c_str()));
    }
    Exec(argv);
  }
  // The test's own hold on the terminal: its settings are read there, and
  // the screen stays readable after the program has ended.
  slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Session::~Session() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  close(master_);
  close(slave_);
}

void Session::Type(const std::string& bytes) { WriteAll(master_, bytes); }

void Session::TypeFg(const std::string& line, bool wasInTheBackground) {
  size_t from = screen_.size();
  Type(line);
  if (!TheTarget().emulated || !wasInTheBackground) {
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
  // The job takes the terminal, or it has stopped again already.
  WaitUntil([&] {
    pid_t holder = ForegroundGroup();
    job = holder > 0 && holder != pid_ ? holder : job;
    return job > 0 || saysStopped();
  });
  // The late stop comes as soon as the emulator's process runs again, so
  // before the job is back in a wait of its own: it either stops, or it
  // sleeps, and the terminal is its group's or one it handed it to (a child
  // of a group of its own). Once, and only then, fg goes again.
  bool again = saysStopped();
  if (!again && job > 0) {
    WaitUntil([&] {
      pid_t holder = ForegroundGroup();
      again = saysStopped() || (holder == pid_ && ProcessState(job) == 'T');
      return again ||
             (holder > 0 && holder != pid_ && ProcessState(holder) == 'S' &&
              ProcessState(job) == 'S' && !WaitChannel(job).empty());
    });
  }
  if (again) {
    Type(line);
  }
}

void Session::Pump(int ms) {
  struct pollfd watch = {master_, POLLIN, 0};
  if (poll(&watch, 1, ms) > 0) {
    screen_ += ReadAvailable(master_);
  }
}

void Session::Settle() { screen_ += ReadAvailable(master_); }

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

void Session::HoldOutput(bool held) { tcflow(slave_, held ? TCOOFF : TCOON); }

pid_t Session::ForegroundGroup() const { return tcgetpgrp(master_); }

void Session::HangUp() {
  close(master_);
  master_ = -1;
}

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
  return ExitStatus();
}

int Session::ExitStatus() {
  int status = 0;
  return WaitForExit(&status) && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace tarry
