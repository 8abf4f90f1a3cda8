// The POSIX layer's Windows contracts that the end-to-end suite cannot
// reach directly.
#include "layer.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform.h"

// The layer's malloc, as the build links it (-Wl,--wrap=malloc): the C
// library's, but for one failure when a test asks for it, as when the
// memory runs out. Calls from the C and C++ libraries go to malloc itself.

// How many of the layer's allocations succeed before the one that fails;
// -1: none fails.
static long gMallocsBeforeFailure = -1;

extern "C" void* __real_malloc(size_t size);

extern "C" void* __wrap_malloc(size_t size) {
  if (gMallocsBeforeFailure == 0) {
    gMallocsBeforeFailure = -1;
    errno = ENOMEM;
    return nullptr;
  }
  if (gMallocsBeforeFailure > 0) {
    --gMallocsBeforeFailure;
  }
  return __real_malloc(size);
}

namespace {

// The helper child with these actions, as a command text.
std::string Child(const std::string& actions) {
  return std::string(TARRYRUN_CHILD) + " " + actions;
}

// Starts a command text as the launcher does: CreateProcessA with the text
// alone, handles inherited, nothing else asked for.
BOOL Start(std::string& line, PROCESS_INFORMATION* process) {
  STARTUPINFOA startup = {};
  return CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, process);
}

// A FIFO that a started helper child waits at (its action await) until the
// test lets it go on.
class Gate {
 public:
  Gate() {
    char dir[] = "/tmp/tarryrun-unit-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      abort();
    }
    path_ = std::string(dir) + "/gate";
    if (mkfifo(path_.c_str(), 0600) != 0) {
      abort();
    }
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~Gate() {
    close(fd_);
    unlink(path_.c_str());
    rmdir(path_.substr(0, path_.rfind('/')).c_str());
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  const std::string& Path() const { return path_; }
  void Open() const {
    if (write(fd_, "g", 1) != 1) {
      abort();
    }
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// In a death test's process: runs body, writes each of its failures to
// standard error (all that a death test shows of its process) and ends the
// process, with status 1 where body failed.
template <typename Body>
[[noreturn]] void RunAndReport(Body body) {
  ::testing::TestPartResultArray failures;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::
            INTERCEPT_ONLY_CURRENT_THREAD,
        &failures);
    body();
  }
  for (int i = 0; i < failures.size(); ++i) {
    const ::testing::TestPartResult& failure = failures.GetTestPartResult(i);
    fprintf(stderr, "%s:%d: %s\n", failure.file_name(), failure.line_number(),
            failure.message());
  }
  _exit(failures.size() > 0 ? 1 : 0);
}

// Runs body in a fresh process (a death test) that leads a session of its
// own, as an ordinary user, as the launcher usually runs: nobody where the
// tests run as root, who may open any file for writing (a stat file of
// /proc too) and starts processes past any limit.
template <typename Body>
void AsAUserInASessionOfItsOwn(Body body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndReport([&] {
                ASSERT_NE(setsid(), -1) << strerror(errno);
                if (geteuid() == 0) {
                  const uid_t nobody = 65534;
                  ASSERT_EQ(setgroups(0, nullptr), 0) << strerror(errno);
                  ASSERT_EQ(setgid(nobody), 0) << strerror(errno);
                  ASSERT_EQ(setuid(nobody), 0) << strerror(errno);
                }
                body();
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST(Wsprintf, StoresAtMost1024BytesAndReturnsTheCountStored) {
  std::string big(3000, 'x');
  char buffer[2048];
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "%s", big.c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#') << "nothing written past 1024 bytes";
  // At the edge: 1,023 characters fit; 1,024 are cut to 1,023.
  EXPECT_EQ(wsprintfA(buffer, "%s", std::string(1023, 'y').c_str()), 1023);
  EXPECT_EQ(wsprintfA(buffer, "%s", std::string(1024, 'y').c_str()), 1023);
  // The limit is the whole output's, not each part's: text before the
  // string counts towards it.
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(wsprintfA(buffer, "ab%s", std::string(1023, 'y').c_str()), 1023);
  EXPECT_EQ(buffer[1023], '\0');
  EXPECT_EQ(buffer[1024], '#') << "nothing written past 1024 bytes";
  EXPECT_EQ(wsprintfA(buffer, "a%sc", "b"), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(wsprintfA(buffer, "%.2s|", "abcdef"), 3);
  EXPECT_STREQ(buffer, "ab|");
}

// What the launcher formats, against the C library's own reading of the
// same format: text, "%%", and strings with and without a precision.
TEST(Wsprintf, FormatsTextAndStringsAsTheCLibraryDoes) {
  char ours[1100];
  char theirs[1100];
#define TARRY_SAME(...)                                          \
  do {                                                           \
    int count = wsprintfA(ours, __VA_ARGS__);                    \
    int expected = snprintf(theirs, sizeof theirs, __VA_ARGS__); \
    EXPECT_EQ(count, expected) << #__VA_ARGS__;                  \
    EXPECT_STREQ(ours, theirs) << #__VA_ARGS__;                  \
  } while (0)
  TARRY_SAME("plain text, 100%% sure");
  TARRY_SAME("Could not start process: %.485s\n", "prog arg");
  TARRY_SAME("[%s][%.3s][%.0s][%s][%.9s]", "word", "word", "gone", "", "x");
  TARRY_SAME("[%.12s%%%s]", "a%d%s in it", "%");
#undef TARRY_SAME
  EXPECT_EQ(wsprintfA(ours, "[%s]", (const char*)nullptr), 8);
  EXPECT_STREQ(ours, "[(null)]");
  // A precision larger than the limit takes what fits.
  std::string big(2000, 'z');
  EXPECT_EQ(wsprintfA(ours, "%.99999s", big.c_str()), 1023);
  // Also one with more digits than an int holds (2^32 + 1).
  EXPECT_EQ(wsprintfA(ours, "%.4294967297s", big.c_str()), 1023);
}

// Anything else (a number, a character, a flag or a width, wide text, a
// floating point number, a width from the arguments) fails, as a
// conversion Windows does not know does: an empty string is stored and
// nothing counted, whatever had been stored before the failure.
TEST(Wsprintf, AnythingElseFailsAndStoresNothing) {
  char buffer[64];
  for (const char* format :
       {"ab%d", "ab%c", "ab%x", "ab%8s", "ab%-8s", "ab%ls", "ab%f", "ab%*d",
        "ab%.*s", "ab%", "ab%.", "ab%.3", "ab%.3d", "ab%5.2s"}) {
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(wsprintfA(buffer, format, "x", 2), 0) << format;
    EXPECT_STREQ(buffer, "") << format;
  }
}

TEST(Lstrlen, CountsBytesAndTakesNull) {
  EXPECT_EQ(lstrlenA("Press the any key...\n"), 21);
  EXPECT_EQ(lstrlenA(""), 0);
  EXPECT_EQ(lstrlenA(nullptr), 0);
}

// Each standard handle reads and writes its own descriptor, which the test
// points at a pipe for the moment (non-blocking, and read only once the
// bytes are there: a read or write that went elsewhere fails the test
// rather than hangs it).
TEST(StdHandles, EachUsesItsOwnDescriptor) {
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    int fd = which == STD_INPUT_HANDLE ? 0 : which == STD_OUTPUT_HANDLE ? 1 : 2;
    SCOPED_TRACE(fd);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    int saved = dup(fd);
    DWORD wrote = 0;
    DWORD wroteOne = 0;
    dup2(ends[1], fd);
    BOOL writeOk = WriteFile(GetStdHandle(which), "out", 3, &wrote, nullptr);
    // A write of a single byte counts too.
    BOOL oneOk = WriteFile(GetStdHandle(which), "!", 1, &wroteOne, nullptr);
    char written[8] = {};
    ssize_t arrived = read(ends[0], written, sizeof written);
    char got[8] = {};
    DWORD read = 0;
    ASSERT_EQ(write(ends[1], "in", 2), 2);
    dup2(ends[0], fd);
    BOOL readOk =
        ReadFile(GetStdHandle(which), got, sizeof got, &read, nullptr);
    dup2(saved, fd);
    close(saved);
    close(ends[0]);
    close(ends[1]);
    EXPECT_TRUE(writeOk);
    EXPECT_EQ(wrote, 3u);
    EXPECT_TRUE(oneOk);
    EXPECT_EQ(wroteOne, 1u);
    EXPECT_EQ(arrived, 4);
    EXPECT_STREQ(written, "out!");
    EXPECT_TRUE(readOk);
    EXPECT_EQ(read, 2u);
    EXPECT_STREQ(got, "in");
  }
}

// As on Windows, a read at the end of input succeeds and reads nothing.
TEST(StdHandles, EndOfInputIsNoError) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[1]);
  int saved = dup(0);
  dup2(ends[0], 0);
  char got = 0;
  DWORD count = 7;
  BOOL ok = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &got, 1, &count, nullptr);
  dup2(saved, 0);
  close(saved);
  close(ends[0]);
  EXPECT_TRUE(ok);
  EXPECT_EQ(count, 0u);
}

// What is no handle of a file is neither read nor written, and the bytes
// waiting on standard input stay there.
TEST(StdHandles, WhatIsNoFileIsRefused) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
  ASSERT_EQ(write(ends[1], "kl", 2), 2);
  int saved = dup(0);
  dup2(ends[0], 0);
  char got = 0;
  DWORD count = 7;
  bool anyRead = false;
  for (HANDLE handle : {HANDLE(nullptr), INVALID_HANDLE_VALUE}) {
    anyRead |= ReadFile(handle, &got, 1, &count, nullptr) != FALSE;
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(WriteFile(handle, "x", 1, &count, nullptr));
  }
  char left = 0;
  ssize_t stayed = read(0, &left, 1);
  dup2(saved, 0);
  close(saved);
  close(ends[0]);
  close(ends[1]);
  EXPECT_FALSE(anyRead);
  EXPECT_EQ(stayed, 1);
  EXPECT_EQ(left, 'k');
}

TEST(ProcessHandles, RejectWhatIsNoProcess) {
  DWORD status = 12345;
  EXPECT_EQ(WaitForSingleObject(nullptr, INFINITE), WAIT_FAILED);
  EXPECT_FALSE(GetExitCodeProcess(GetStdHandle(STD_INPUT_HANDLE), &status));
  EXPECT_EQ(status, 12345u);
  EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
}

TEST(Processes, StatusOfAChildAfterItsWait) {
  struct Case {
    std::string command;
    DWORD status;
  };
  for (const Case& c : {Case{Child("exit 0"), 0}, Case{Child("exit 7"), 7},
                        Case{Child("kill 15"), 128 + 15}}) {
    SCOPED_TRACE(c.command);
    std::string line = c.command;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(Start(line, &process));
    EXPECT_EQ(line, c.command) << "the command text is left as it was";
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD status = 0;
    EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(CloseHandle(process.hProcess));
  }
}

// What the start reports: the process and its id, no thread, whatever the
// caller's structure held before.
TEST(Processes, TheStartReportsTheProcessAndNoThread) {
  std::string line = Child("exit 4");
  PROCESS_INFORMATION process;
  memset(&process, 0xA5, sizeof process);
  ASSERT_TRUE(Start(line, &process));
  EXPECT_EQ(process.hThread, nullptr);
  EXPECT_EQ(process.dwThreadId, 0u);
  EXPECT_GT(process.dwProcessId, 0u);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(process.hProcess));
}

#ifdef __GLIBC__
// A start frees what it took when it fails, and CloseHandle when it
// succeeded: many of each leave the heap as they found it.
TEST(Processes, StartsAndClosesFreeWhatTheyTook) {
  std::string line = Child("exit 0");
  std::string missing = "no-such-program-of-tarryrun";
  auto start = [&] {
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(Start(line, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(process.hProcess));
    EXPECT_FALSE(Start(missing, &process));
  };
  start();
  size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 20; ++i) {
    start();
  }
  EXPECT_EQ(mallinfo2().uordblks, before);
}
#endif

// With no descriptor left for the pipe that reports the start, it fails
// with EMFILE. Run in a fresh process, as it uses up the descriptors.
int NoDescriptorsFailsWithEmfile() {
  std::string line = Child("exit 0");
  // Every descriptor below the limit in use but one.
  int highest = -1;
  for (int fd; (fd = dup(0)) >= 0;) {
    highest = fd;
  }
  close(highest);
  PROCESS_INFORMATION process = {};
  errno = 0;
  BOOL started = Start(line, &process);
  return !started && errno == EMFILE ? 0 : 1;
}

TEST(FreshProcess, NoDescriptorForTheStartFailsWithEmfile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(NoDescriptorsFailsWithEmfile()),
              ::testing::ExitedWithCode(0), "");
}

// At the user's limit of processes (ulimit -u, here none left) the start
// fails with fork's EAGAIN.
TEST(FreshProcess, AStartPastTheLimitOfProcessesFails) {
  AsAUserInASessionOfItsOwn([] {
    struct rlimit none = {0, 0};
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0) << strerror(errno);
    std::string line = Child("exit 0");
    PROCESS_INFORMATION process = {};
    errno = 0;
    EXPECT_FALSE(Start(line, &process));
    EXPECT_EQ(errno, EAGAIN);
  });
}

// Out of memory, the start fails with ENOMEM and starts nothing, whichever
// of its two allocations fails: the block for the words and the search,
// or the process's record just after it.
TEST(FreshProcess, OutOfMemoryTheStartFailsWithEnomem) {
  AsAUserInASessionOfItsOwn([] {
    std::string line = Child("exit 0");
    for (long succeeding : {0, 1}) {
      SCOPED_TRACE(succeeding == 0 ? "the block" : "the record");
      PROCESS_INFORMATION process = {};
      gMallocsBeforeFailure = succeeding;
      errno = 0;
      BOOL started = Start(line, &process);
      int error = errno;
      bool failed = gMallocsBeforeFailure == -1;
      gMallocsBeforeFailure = -1;
      ASSERT_TRUE(failed) << "the start must have made that allocation";
      EXPECT_FALSE(started);
      EXPECT_EQ(error, ENOMEM);
    }
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing started";
  });
}

// The launcher waits without limit and asks for the status after that wait:
// the layer offers that and refuses the rest.
TEST(Processes, OnlyAnEndlessWaitThenTheStatus) {
  // The child runs on until the endless wait: the refusals come while it
  // runs.
  Gate gate;
  std::string line = Child("await " + gate.Path() + " exit 4");
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(Start(line, &process));
  DWORD status = 12345;
  EXPECT_FALSE(GetExitCodeProcess(process.hProcess, &status));
  EXPECT_EQ(status, 12345u) << "no status before the wait";
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 5000), WAIT_FAILED);
  gate.Open();
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
  EXPECT_EQ(status, 4u);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0)
      << "a second wait on an ended child returns at once";
  errno = 0;
  EXPECT_FALSE(GetExitCodeProcess(process.hProcess, nullptr))
      << "after the wait too, the status needs a place";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_TRUE(CloseHandle(process.hProcess));
  EXPECT_FALSE(CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE)))
      << "standard handles stay open";
}

// Each with the reason execvp would give; a text that names no program at
// all (empty, blanks only, or a quote left open) fails as execvp("") does.
TEST(Processes, FailuresAreKnownBeforeTheCallReturns) {
  for (const auto& c :
       {std::make_pair("", ENOENT), std::make_pair("  ", ENOENT),
        std::make_pair("/no/such/program", ENOENT), std::make_pair("/", EACCES),
        std::make_pair("'open", ENOENT)}) {
    SCOPED_TRACE(c.first);
    std::string line = c.first;
    PROCESS_INFORMATION process = {};
    errno = 0;
    EXPECT_FALSE(Start(line, &process));
    EXPECT_EQ(errno, c.second);
  }
}

// The signals the calling thread blocks now.
std::vector<int> Blocked() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  std::vector<int> blocked;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&mask, signal) == 1) {
      blocked.push_back(signal);
    }
  }
  return blocked;
}

// From the start to the wait the terminal's stop signals are held off the
// caller, so that a Ctrl+Z in between stops it only through its command, as
// one during the wait does. A failed start and the wait let them through
// again; a stop the caller had blocked itself stays blocked.
TEST(Processes, StopsAreHeldOnlyFromTheStartToTheWait) {
  auto blocked = [](int signal) {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, signal) == 1;
  };
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, nullptr);
  PROCESS_INFORMATION process = {};
  std::string missing = "/no/such/program";
  EXPECT_FALSE(Start(missing, &process));
  EXPECT_FALSE(blocked(SIGTSTP)) << "after a failed start";
  EXPECT_FALSE(blocked(SIGTTIN)) << "after a failed start";
  std::string line = Child("exit 0");
  ASSERT_TRUE(Start(line, &process));
  EXPECT_TRUE(blocked(SIGTSTP)) << "between the start and the wait";
  EXPECT_TRUE(blocked(SIGTTIN)) << "between the start and the wait";
  EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
  EXPECT_FALSE(blocked(SIGTSTP)) << "after the wait";
  EXPECT_FALSE(blocked(SIGTTIN)) << "after the wait";
  EXPECT_TRUE(blocked(SIGTTOU)) << "the caller's own block stays";
  EXPECT_TRUE(CloseHandle(process.hProcess));
  sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
}

// A caller that ignores SIGCHLD still gets the status: the start takes
// SIGCHLD at its default until the wait is done, then puts the caller's
// back. A child reaped elsewhere leaves no status: the wait fails, does not
// hang, and gives the caller its signal mask and SIGCHLD back all the same.
TEST(Processes, TheWaitNeedsNoSigchldFromTheCallerAndFailsWithoutAChild) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &previous);
  std::string line = Child("exit 3");
  PROCESS_INFORMATION process = {};
  BOOL started = Start(line, &process);
  DWORD waited = started ? WaitForSingleObject(process.hProcess, INFINITE) : 0;
  struct sigaction after {};
  sigaction(SIGCHLD, &previous, &after);
  ASSERT_TRUE(started);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
  DWORD status = 0;
  EXPECT_TRUE(GetExitCodeProcess(process.hProcess, &status));
  EXPECT_EQ(status, 3u);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's disposition is back";
  CloseHandle(process.hProcess);

  std::vector<int> maskBefore = Blocked();
  sigaction(SIGCHLD, &ignore, nullptr);
  line = Child("exit 4");
  started = Start(line, &process);
  bool reaped = started && waitpid((pid_t)process.dwProcessId, nullptr, 0) ==
                               (pid_t)process.dwProcessId;
  waited = started ? WaitForSingleObject(process.hProcess, INFINITE) : 0;
  std::vector<int> maskAfter = Blocked();
  sigaction(SIGCHLD, &previous, &after);
  ASSERT_TRUE(started);
  ASSERT_TRUE(reaped);
  EXPECT_EQ(waited, WAIT_FAILED);
  EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's disposition is back";
  EXPECT_EQ(maskAfter, maskBefore) << "the caller's mask is back";
  CloseHandle(process.hProcess);
}

// Only the search of the command text's first word is offered: a named
// application is refused, as are a missing command text, a directory to
// start in and a missing place for the result, and nothing starts.
TEST(Processes, OnlyACommandTextStartsAProcess) {
  std::string line = "true";
  STARTUPINFOA startup = {};
  PROCESS_INFORMATION process = {};
  EXPECT_FALSE(CreateProcessA("/bin/true", &line[0], nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &process));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(CreateProcessA(nullptr, nullptr, nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, &process));
  EXPECT_EQ(errno, EINVAL);
  // Nor a directory to start in, nor a missing place for the result.
  EXPECT_FALSE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0,
                              nullptr, "/", &startup, &process));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_FALSE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0,
                              nullptr, nullptr, &startup, nullptr));
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(process.hProcess, nullptr);
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "nothing started";
}

// A start that failed leaves no child behind, not even one to reap.
TEST(Processes, AFailedStartLeavesNoChild) {
  std::string line = "/no/such/program";
  PROCESS_INFORMATION process = {};
  ASSERT_FALSE(Start(line, &process));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The descriptors open in this process, by number.
std::string OpenDescriptors() {
  std::string open;
  for (int fd = 0; fd < 256; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) {
      open += std::to_string(fd) + " ";
    }
  }
  return open;
}

// A start, whether it fails in the layer, fails in the child or runs the
// program, leaves no descriptor of its own open behind.
TEST(Processes, AStartLeavesNoDescriptorOpen) {
  const std::string before = OpenDescriptors();
  for (const std::string& command :
       {Child("exit 0"), std::string("/no/such/program"), std::string("  ")}) {
    SCOPED_TRACE(command);
    std::string line = command;
    PROCESS_INFORMATION process = {};
    if (Start(line, &process)) {
      EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
      CloseHandle(process.hProcess);
    }
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// As execvp reports it: where some PATH entry held the name but refused to
// run it, the failure is EACCES; where none held it, ENOENT. An empty name
// is no file in any entry, though each entry is a directory that exec
// would refuse.
TEST(Processes, ASearchThatMetARefusalSaysSo) {
  char dir[] = "/tmp/tarryrun-layer-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string refused = std::string(dir) + "/tarry-refused";
  int fd = open(refused.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
  // A link to itself: exec fails there with ELOOP, which ends the search
  // with that reason.
  std::string loop = std::string(dir) + "/tarry-loop";
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  setenv("PATH", (std::string(dir) + ":/no/such").c_str(), 1);
  for (const auto& c : {std::make_pair("tarry-refused", EACCES),
                        std::make_pair("tarry-missing", ENOENT),
                        std::make_pair("'' tarry-refused", ENOENT),
                        std::make_pair("tarry-loop", ELOOP)}) {
    SCOPED_TRACE(c.first);
    std::string line = c.first;
    PROCESS_INFORMATION process = {};
    EXPECT_FALSE(Start(line, &process));
    EXPECT_EQ(errno, c.second);
  }
  setenv("PATH", saved.c_str(), 1);
  unlink(refused.c_str());
  unlink(loop.c_str());
  rmdir(dir);
}

// The search builds each entry's path whole in a buffer of its own: an
// entry, "/" and the name, where an empty entry (an empty PATH: the current
// directory) is ".". A long name that no entry holds, the whole command
// text, is looked for in each, and the start fails with ENOENT, whether or
// not the name is too long for a file's (NAME_MAX: 255 bytes).
TEST(Processes, ALongNameIsLookedForInEachEntry) {
  std::string saved = getenv("PATH") != nullptr ? getenv("PATH") : "";
  for (const char* path : {"", "/no/such", "/no/such:"}) {
    setenv("PATH", path, 1);
    for (size_t length : {200, 201, 202, 203, 300}) {
      SCOPED_TRACE(std::string("PATH=\"") + path + "\", a name of " +
                   std::to_string(length) + " bytes");
      std::string line(length, 'n');
      PROCESS_INFORMATION process = {};
      errno = 0;
      EXPECT_FALSE(Start(line, &process));
      EXPECT_EQ(errno, ENOENT);
    }
  }
  setenv("PATH", saved.c_str(), 1);
}

TEST(Console, ModeCallsFailOnANonTerminalAndChangeNothing) {
  // Standard input made a non-terminal for the test, whatever the runner's
  // is, and put back afterwards.
  int original = dup(0);
  ASSERT_GE(original, 0);
  int devNull = open("/dev/null", O_RDONLY);
  ASSERT_GE(devNull, 0);
  ASSERT_EQ(dup2(devNull, 0), 0);
  close(devNull);
  DWORD mode = 0xABCD;
  EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
  EXPECT_EQ(mode, 0xABCDu);
  EXPECT_FALSE(SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 0));
  dup2(original, 0);
  close(original);
}

// A pseudo-terminal that is the controlling terminal of the process that
// runs the test, on its standard input: the layer takes no other terminal
// for its console. A test process cannot take a terminal of its own while
// it leads its group, so each body runs in a fresh process that starts a
// session (a death test); its failures end it with status 1, and their
// messages go to standard error, which the test's output shows.
class OnTerminal : public ::testing::Test {
 protected:
  template <typename Body>
  void InSession(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(RunAndReport([&] {
                  if (Enter()) {
                    body();
                  }
                }),
                ::testing::ExitedWithCode(0), "");
  }
  struct termios Settings() {
    struct termios now {};
    tcgetattr(slave_, &now);
    return now;
  }
  HANDLE In() { return GetStdHandle(STD_INPUT_HANDLE); }
  int master_ = -1;
  int slave_ = -1;

 private:
  bool Enter() {
    EXPECT_NE(setsid(), -1) << strerror(errno);
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ioctl(slave_, TIOCSCTTY, 0), 0) << strerror(errno);
    EXPECT_EQ(dup2(slave_, 0), 0);
    return !::testing::Test::HasFailure();
  }
};

// The console is whichever standard handle GetConsoleMode read, and that
// one alone. With the other handle elsewhere (input from a pipe, output to
// another terminal or to a file), mode 0, mode 0 again and a Ctrl+Z at the
// pause (discarded, as the session leads itself: the terminal is handed
// back, then the pause's settings go on again) change that terminal only,
// and the saved mode hands back every one of the user's settings, whatever
// the other handle's terminal holds. A one-byte read of the other handle
// takes one byte, and another terminal is no console. Only the handle read
// ends the pause: the saved mode on standard error, the same terminal but
// never read, leaves it on.
TEST_F(OnTerminal, ThePauseGoesWithTheHandleThatWasRead) {
  enum Other { kInputFromAPipe, kOutputToAnotherTerminal, kOutputToAFile };
  for (Other other :
       {kInputFromAPipe, kOutputToAnotherTerminal, kOutputToAFile}) {
    SCOPED_TRACE(other);
    InSession([&] {
      // A setting of the user's own, which the other terminal does not
      // share.
      struct termios before = Settings();
      before.c_cc[VINTR] = 0x07;
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &before), 0);
      before = Settings();
      int ends[2] = {-1, -1};
      int otherMaster = -1;
      int otherSlave = -1;
      struct termios otherBefore {};
      HANDLE console = In();
      HANDLE elsewhere = GetStdHandle(STD_OUTPUT_HANDLE);
      if (other == kInputFromAPipe) {
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], "\x1b[Ax", 4), 4);
        ASSERT_EQ(dup2(ends[0], 0), 0);
        ASSERT_EQ(dup2(slave_, 1), 1);
        console = GetStdHandle(STD_OUTPUT_HANDLE);
        elsewhere = In();
      } else if (other == kOutputToAnotherTerminal) {
        ASSERT_EQ(openpty(&otherMaster, &otherSlave, nullptr, nullptr, nullptr),
                  0);
        tcgetattr(otherSlave, &otherBefore);
        ASSERT_EQ(dup2(otherSlave, 1), 1);
      } else {
        FILE* file = tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(dup2(fileno(file), 1), 1);
      }
      DWORD mode = 0;
      ASSERT_TRUE(GetConsoleMode(console, &mode));
      ASSERT_TRUE(SetConsoleMode(console, 0));
      EXPECT_EQ(Settings().c_lflag & (ICANON | ECHO), 0u);
      EXPECT_TRUE(SetConsoleMode(console, 0)) << "mode 0 again";
      raise(SIGTSTP);
      EXPECT_EQ(Settings().c_lflag & (ICANON | ECHO), 0u)
          << "the pause's settings must be on again after the stop";
      if (other == kInputFromAPipe) {
        char key = 0;
        DWORD count = 0;
        ASSERT_TRUE(ReadFile(elsewhere, &key, 1, &count, nullptr));
        ASSERT_TRUE(ReadFile(elsewhere, &key, 1, &count, nullptr));
        EXPECT_EQ(key, '[') << "the rest of the arrow key stays in the pipe";
      } else if (other == kOutputToAnotherTerminal) {
        EXPECT_FALSE(SetConsoleMode(elsewhere, 0));
      }
      // Standard error back at once: the test's messages go there.
      int error = dup(2);
      ASSERT_EQ(dup2(slave_, 2), 2);
      SetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), mode);
      dup2(error, 2);
      close(error);
      EXPECT_EQ(Settings().c_lflag & (ICANON | ECHO), 0u)
          << "the saved mode on standard error must leave the pause on";
      EXPECT_TRUE(SetConsoleMode(console, mode));
      struct termios after = Settings();
      EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
      if (other == kOutputToAnotherTerminal) {
        struct termios otherAfter {};
        tcgetattr(otherSlave, &otherAfter);
        EXPECT_EQ(memcmp(&otherBefore, &otherAfter, sizeof otherBefore), 0)
            << "the other terminal is left as it was";
      }
    });
  }
}

// What /proc/PID/FILE holds, or "" where it cannot be read.
std::string ProcFile(pid_t pid, const char* file) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return "";
  }
  char text[512];
  ssize_t n = read(fd, text, sizeof text);
  close(fd);
  return std::string(text, n > 0 ? (size_t)n : 0);
}

// Waits until done() holds, looking every millisecond; false after 10 s by
// the monotonic clock, however long each look takes.
template <typename Done>
bool WaitUntil(Done done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) {
      return true;
    }
    usleep(1000);
  }
  return done();
}

// A stop the pause cannot see (SIGSTOP) while it waits for a key, on
// whichever handle was read, with the user's settings put back meanwhile
// (as bash does when a job stops): on the continue the pause's settings go
// on again, and the key is taken. A helper process stops and continues the
// test's own, once it sleeps in its wait for the key.
TEST_F(OnTerminal, AfterASigstopThePausesSettingsGoOnAgain) {
  for (bool onOutput : {false, true}) {
    SCOPED_TRACE(onOutput ? "the pause on standard output"
                          : "the pause on standard input");
    InSession([&] {
      struct termios before = Settings();
      HANDLE console = In();
      if (onOutput) {
        int nothing = open("/dev/null", O_RDONLY);
        ASSERT_GE(nothing, 0);
        ASSERT_EQ(dup2(nothing, 0), 0);
        ASSERT_EQ(dup2(slave_, 1), 1);
        console = GetStdHandle(STD_OUTPUT_HANDLE);
      }
      DWORD mode = 0;
      ASSERT_TRUE(GetConsoleMode(console, &mode));
      ASSERT_TRUE(SetConsoleMode(console, 0));
      pid_t paused = getpid();
      pid_t helper = fork();
      if (helper == 0) {
        auto waitingForAKey = [&] {
          std::string channel = ProcFile(paused, "wchan");
          for (const char* wait :
               {"do_epoll_wait", "wait_woken", "n_tty_read"}) {
            if (channel.rfind(wait, 0) == 0) {
              return true;
            }
          }
          return false;
        };
        auto stopped = [&] {
          std::string stat = ProcFile(paused, "stat");
          size_t end = stat.rfind(')');
          return end != std::string::npos && stat.compare(end, 3, ") T") == 0;
        };
        bool on = WaitUntil(waitingForAKey) && kill(paused, SIGSTOP) == 0 &&
                  WaitUntil(stopped) &&
                  tcsetattr(slave_, TCSANOW, &before) == 0 &&
                  kill(paused, SIGCONT) == 0 &&
                  WaitUntil([&] { return (Settings().c_lflag & ICANON) == 0; });
        // Where they are not on, the newline lets a read of a line end.
        ssize_t typed = write(master_, on ? "k" : "k\n", on ? 1 : 2);
        _exit(on && typed == 1 ? 0 : 1);
      }
      ASSERT_GT(helper, 0);
      char key = 0;
      DWORD count = 0;
      EXPECT_TRUE(ReadFile(console, &key, 1, &count, nullptr));
      EXPECT_EQ(key, 'k');
      int status = -1;
      ASSERT_EQ(waitpid(helper, &status, 0), helper);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "the pause's settings must go on again after the continue";
      EXPECT_TRUE(SetConsoleMode(console, mode));
      struct termios after = Settings();
      EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    });
  }
}

TEST_F(OnTerminal, ModeReflectsTheTerminalAndOnlyZeroOrTheSavedModeIsSet) {
  InSession([&] {
    struct termios before = Settings();
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    EXPECT_EQ(mode,
              ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
    EXPECT_FALSE(SetConsoleMode(In(), ENABLE_LINE_INPUT)) << "not offered";
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    // Mode 0 again during the pause: its settings stay on, and the call
    // succeeds.
    EXPECT_TRUE(SetConsoleMode(In(), 0));
    struct termios paused = Settings();
    EXPECT_EQ(paused.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(paused.c_iflag & IXON, 0u);
    EXPECT_EQ(paused.c_cc[VMIN], 1);
    EXPECT_EQ(paused.c_cc[VTIME], 0);
    // A query during the pause reads the pause's mode, and records nothing:
    // the saved mode still ends the pause.
    DWORD during = 99;
    EXPECT_TRUE(GetConsoleMode(In(), &during));
    EXPECT_EQ(during, 0u);
    ASSERT_TRUE(SetConsoleMode(In(), mode));
    struct termios after = Settings();
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  });
}

// Each mode bit comes from its own flag (processed input from ISIG, line
// input from ICANON, echo from ECHO, and nothing from IEXTEN), and mode 0
// turns off each field the pause owns, echo of newline and IEXTEN
// included, whatever the user had; the saved mode hands every one back.
TEST_F(OnTerminal, EachModeBitIsItsFlagAndThePauseTurnsOffEachOfItsOwn) {
  struct Case {
    tcflag_t off;
    DWORD mode;
  };
  for (const Case& c :
       {Case{0, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT},
        Case{ISIG, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT},
        Case{IEXTEN,
             ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT},
        Case{ICANON, ENABLE_PROCESSED_INPUT | ENABLE_ECHO_INPUT},
        Case{ECHO, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT}}) {
    SCOPED_TRACE(c.off);
    InSession([&] {
      struct termios user = Settings();
      user.c_lflag |= ISIG | ICANON | ECHO | IEXTEN | ECHONL;
      user.c_lflag &= ~c.off;
      user.c_iflag |= IXON;
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &user), 0);
      user = Settings();
      DWORD mode = 0;
      ASSERT_TRUE(GetConsoleMode(In(), &mode));
      EXPECT_EQ(mode, c.mode);
      ASSERT_TRUE(SetConsoleMode(In(), 0));
      struct termios paused = Settings();
      EXPECT_EQ(paused.c_lflag & (ISIG | ICANON | ECHO | IEXTEN | ECHONL), 0u);
      EXPECT_EQ(paused.c_iflag & IXON, 0u);
      ASSERT_TRUE(SetConsoleMode(In(), mode));
      struct termios after = Settings();
      EXPECT_EQ(after.c_lflag, user.c_lflag);
      EXPECT_EQ(after.c_iflag, user.c_iflag);
    });
  }
}

// Another session's terminal on standard input (setsid tarryrun from a
// shell) is no console of the launcher's: the query fails, and neither mode
// changes its settings, which belong to the programs of that session.
TEST(Console, AnotherSessionsTerminalIsNoConsole) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int original = dup(0);
  ASSERT_EQ(dup2(slave, 0), 0);
  struct termios before {};
  tcgetattr(slave, &before);
  DWORD mode = 0xABCD;
  EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode));
  EXPECT_EQ(mode, 0xABCDu);
  EXPECT_FALSE(SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), 0));
  struct termios after {};
  tcgetattr(slave, &after);
  EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
  dup2(original, 0);
  close(original);
  close(slave);
  close(master);
}

// The raw command line rebuilt from the arguments: joined by single
// spaces, nothing before the first or after the last; and the same line
// each time it is asked for. Run in a fresh process, as the line is built
// once.
int RebuiltLineIsExact() {
  char program[] = "/opt/d[x/tarryrun";
  char command[] = "[true 'a b']";
  char* argv[] = {program, command, nullptr};
  TarryRecordArguments(2, argv);
  const char* expected = "/opt/d[x/tarryrun [true 'a b']";
  const char* first = GetCommandLineA();
  const char* again = GetCommandLineA();
  return first != nullptr && strcmp(first, expected) == 0 && again == first ? 0
                                                                            : 1;
}

TEST(FreshProcess, TheCommandLineIsTheArgumentsJoinedBySpaces) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(_exit(RebuiltLineIsExact()), ::testing::ExitedWithCode(0), "");
}

// Mode 0 on standard input that was never queried: made from the
// terminal's own settings, as there is nothing saved to make it from. The
// fresh session has nothing queried before.
TEST_F(OnTerminal, ModeZeroWithoutAQueryKeepsTheTerminalsOwnSettings) {
  InSession([&] {
    struct termios before = Settings();
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    struct termios after = Settings();
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), 0u);
    // Its reads take whole keys too: an arrow key is one read.
    ASSERT_EQ(write(master_, "\x1b[Ax", 4), 4);
    char key = 0;
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(In(), &key, 1, &count, nullptr));
    EXPECT_EQ(key, '\x1b');
    ASSERT_TRUE(ReadFile(In(), &key, 1, &count, nullptr));
    EXPECT_EQ(key, 'x') << "the rest of the arrow key must go with it";
  });
}

// Each query records anew: a second pause hands back the settings the
// terminal had when it began, not those of the first.
TEST_F(OnTerminal, ASecondPauseHandsBackTheSettingsOfItsOwnStart) {
  InSession([&] {
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE(round);
      struct termios start = Settings();
      DWORD mode = 0;
      ASSERT_TRUE(GetConsoleMode(In(), &mode));
      ASSERT_TRUE(SetConsoleMode(In(), 0));
      ASSERT_TRUE(SetConsoleMode(In(), mode));
      struct termios after = Settings();
      EXPECT_EQ(memcmp(&start, &after, sizeof start), 0);
      // Someone changes the settings between the two pauses.
      start.c_cc[VINTR] = 0x07;
      ASSERT_EQ(tcsetattr(slave_, TCSANOW, &start), 0);
    }
  });
}

struct ChangeCase {
  const char* name;
  // What another program changes on the terminal during the pause.
  void (*change)(struct termios*);
  // The settings expected back, made from the user's.
  void (*expect)(struct termios*);
  // What the user had set before the pause, where it is unusual.
  void (*before)(struct termios*) = nullptr;
};

void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

class ChangedDuringThePause : public OnTerminal,
                              public ::testing::WithParamInterface<ChangeCase> {
};

// The restore works field by field: each field the pause changed goes back
// to the user's value where it still holds the pause's value; every other
// field, and each one another program changed, stays as the terminal has
// it. The call succeeds either way.
TEST_P(ChangedDuringThePause, OnlyWhatThePauseChangedGoesBack) {
  InSession([&] {
    struct termios user = Settings();
    // A user whose settings differ from the pause's in every field it
    // changes, VTIME included.
    user.c_cc[VMIN] = 4;
    user.c_cc[VTIME] = 3;
    if (GetParam().before != nullptr) {
      GetParam().before(&user);
    }
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &user), 0);
    user = Settings();
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    struct termios other = Settings();
    EXPECT_EQ(other.c_lflag & (ISIG | IEXTEN | ICANON | ECHO | ECHONL), 0u);
    EXPECT_EQ(other.c_iflag & IXON, 0u);
    EXPECT_EQ(other.c_cc[VMIN], 1);
    EXPECT_EQ(other.c_cc[VTIME], 0) << "whatever the user's read timeout";
    GetParam().change(&other);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &other), 0);
    EXPECT_TRUE(SetConsoleMode(In(), mode));
    struct termios expected = user;
    GetParam().expect(&expected);
    struct termios after = Settings();
    EXPECT_EQ(after.c_lflag, expected.c_lflag);
    EXPECT_EQ(after.c_iflag, expected.c_iflag);
    EXPECT_EQ(after.c_oflag, expected.c_oflag);
    EXPECT_EQ(after.c_cflag, expected.c_cflag);
    EXPECT_EQ(memcmp(after.c_cc, expected.c_cc, sizeof after.c_cc), 0);
  });
}

void Unchanged(struct termios*) {}

INSTANTIATE_TEST_SUITE_P(
    Console, ChangedDuringThePause,
    ::testing::Values(
        // stty -echoctl from another terminal: that field is the other
        // program's, and the rest comes back.
        ChangeCase{"AFieldThePauseLeft",
                   [](struct termios* t) { t->c_lflag &= ~(tcflag_t)ECHOCTL; },
                   [](struct termios* t) { t->c_lflag &= ~(tcflag_t)ECHOCTL; }},
        ChangeCase{"AnOutputField",
                   [](struct termios* t) { t->c_oflag &= ~(tcflag_t)OPOST; },
                   [](struct termios* t) { t->c_oflag &= ~(tcflag_t)OPOST; }},
        // Echo put on by another program stays on; line input, signal
        // keys and the rest still come back.
        ChangeCase{"OneOfThePausesFields",
                   [](struct termios* t) { t->c_lflag |= ECHO; },
                   [](struct termios* t) { t->c_lflag |= ECHO; }},
        ChangeCase{"TheReadTimeout",
                   [](struct termios* t) { t->c_cc[VTIME] = 9; },
                   [](struct termios* t) { t->c_cc[VTIME] = 9; }},
        // A change that puts a field back as the user had it is as good as
        // the restore.
        ChangeCase{"ToTheUsersOwnValue",
                   [](struct termios* t) { t->c_iflag |= IXON; },
                   [](struct termios*) {}},
        // Echo of newline, which the user had off, put on; and flow
        // control put on where the user had it off: both stay on.
        ChangeCase{"AFieldTheUserHadOff",
                   [](struct termios* t) { t->c_lflag |= ECHONL; },
                   [](struct termios* t) { t->c_lflag |= ECHONL; }},
        ChangeCase{"FlowControlTheUserHadOff",
                   [](struct termios* t) { t->c_iflag |= IXON; },
                   [](struct termios* t) { t->c_iflag |= IXON; },
                   [](struct termios* t) { t->c_iflag &= ~(tcflag_t)IXON; }},
        // Nothing changed, where the user had set bits of the other fields
        // that sit where the pause's own sit in theirs (hang-up on close,
        // reprint echo, carriage-return delay 2, break as an interrupt):
        // each field is handed back from its own.
        ChangeCase{"UnusualBitsBesideThePausesOwn", Unchanged, Unchanged,
                   [](struct termios* t) {
                     t->c_cflag |= HUPCL;
                     t->c_lflag |= ECHOPRT;
                     t->c_oflag |= CR2;
                     t->c_iflag |= BRKINT;
                   }},
        // A user whose settings are the pause's but for flow control (a
        // raw mode that kept XON/XOFF): that one field still comes back.
        ChangeCase{"OnlyFlowControlToHandBack", Unchanged, Unchanged,
                   [](struct termios* t) {
                     t->c_lflag &=
                         ~(tcflag_t)(ISIG | IEXTEN | ICANON | ECHO | ECHONL);
                     t->c_iflag |= IXON;
                     t->c_cc[VMIN] = 1;
                     t->c_cc[VTIME] = 0;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// What the launcher last wrote to standard output comes again on a
// terminal (the prompt, after a shell wrote over it): a text of up to 64
// bytes, nothing after a longer one, and nothing where standard output is
// no terminal.
TEST_F(OnTerminal, TheLastShortOutputShowsAgain) {
  InSession([&] {
    int original = dup(1);
    ASSERT_EQ(dup2(slave_, 1), 1);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD count = 0;
    std::string fits(64, 'f');
    std::string longer(65, 'l');
    std::string shown;
    char buffer[512];
    auto screen = [&] {
      shown.clear();
      struct pollfd ready = {master_, POLLIN, 0};
      while (poll(&ready, 1, 100) > 0) {
        ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        shown.append(buffer, (size_t)n);
      }
      return shown;
    };
    ASSERT_TRUE(
        WriteFile(out, fits.data(), (DWORD)fits.size(), &count, nullptr));
    TarryShowAgain();
    EXPECT_EQ(screen(), fits + fits);
    ASSERT_TRUE(
        WriteFile(out, longer.data(), (DWORD)longer.size(), &count, nullptr));
    TarryShowAgain();
    EXPECT_EQ(screen(), longer) << "nothing again after a longer text";
    ASSERT_TRUE(WriteFile(out, "1", 1, &count, nullptr));
    TarryShowAgain();
    EXPECT_EQ(screen(), "11") << "a single byte shows again too";
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
    ASSERT_EQ(dup2(ends[1], 1), 1);
    close(ends[1]);
    ASSERT_TRUE(WriteFile(out, "p", 1, &count, nullptr));
    TarryShowAgain();
    dup2(original, 1);
    close(original);
    char piped[8];
    ssize_t n = read(ends[0], piped, sizeof piped);
    close(ends[0]);
    EXPECT_EQ(std::string(piped, n > 0 ? (size_t)n : 0), "p")
        << "into a pipe, never again";
    EXPECT_EQ(screen(), "") << "nothing on the terminal";
  });
}

TEST_F(OnTerminal, ModeNeedsAPlaceToPutIt) {
  InSession([&] { EXPECT_FALSE(GetConsoleMode(In(), nullptr)); });
}

// A terminal that hung up (its window was closed) is no console: the query
// fails and writes no mode, and the saved mode, which would end the pause,
// fails too. The caller ignores SIGHUP (nohup), so nothing ends meanwhile.
TEST_F(OnTerminal, AHungUpTerminalIsNoConsole) {
  // The query from the background: it waits, stopped by SIGTTOU, for its
  // group to come to the foreground, and the window closes meanwhile.
  InSession([&] {
    signal(SIGHUP, SIG_IGN);
    int verdict[2];
    ASSERT_EQ(pipe(verdict), 0);
    pid_t query = fork();
    if (query == 0) {
      close(master_);
      setpgid(0, 0);
      DWORD mode = 0xABCD;
      DWORD answer[2] = {(DWORD)GetConsoleMode(In(), &mode), 0};
      answer[1] = mode;
      ssize_t written = write(verdict[1], answer, sizeof answer);
      _exit(written == (ssize_t)sizeof answer ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(query, &status, WUNTRACED), query);
    ASSERT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(WSTOPSIG(status), SIGTTOU);
    close(master_);
    master_ = -1;
    kill(query, SIGCONT);
    DWORD answer[2] = {};
    ASSERT_EQ(read(verdict[0], answer, sizeof answer), (ssize_t)sizeof answer);
    EXPECT_EQ(answer[0], (DWORD)FALSE);
    EXPECT_EQ(answer[1], 0xABCDu) << "no mode is written";
    EXPECT_EQ(waitpid(query, &status, 0), query);
  });
  // The pause has begun, and the window closes.
  InSession([&] {
    signal(SIGHUP, SIG_IGN);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    close(master_);
    master_ = -1;
    EXPECT_FALSE(SetConsoleMode(In(), mode));
  });
}

// Whole keys are for the pause's one-byte read: a read of several bytes
// takes what it asked for and nothing after it.
TEST_F(OnTerminal, AReadOfSeveralBytesTakesNoMore) {
  InSession([&] {
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    ASSERT_EQ(write(master_, "\xC3\xA9z", 3), 3);
    char bytes[2] = {};
    DWORD count = 0;
    ASSERT_TRUE(ReadFile(In(), bytes, 2, &count, nullptr));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(ReadFile(In(), bytes, 1, &count, nullptr));
    EXPECT_EQ(bytes[0], 'z');
    EXPECT_TRUE(SetConsoleMode(In(), mode));
  });
}

TEST_F(OnTerminal, ZeroWaitsForAByteEvenWhereTheTerminalStoodAtZero) {
  InSession([&] {
    struct termios raw = Settings();
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    DWORD mode = 99;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    EXPECT_EQ(mode, 0u);
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    EXPECT_EQ(Settings().c_cc[VMIN], 1) << "a read at the pause must wait";
    ASSERT_TRUE(SetConsoleMode(In(), mode));
    EXPECT_EQ(Settings().c_cc[VMIN], 0) << "the settings found come back";
    // Standing at the pause's very settings, the pause changes nothing,
    // and ending it succeeds all the same.
    raw.c_cc[VMIN] = 1;
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    EXPECT_TRUE(SetConsoleMode(In(), mode)) << "nothing to hand back";
    EXPECT_EQ(Settings().c_lflag, raw.c_lflag);
    EXPECT_EQ(Settings().c_cc[VMIN], 1);
  });
}

// What every signal's disposition is: its handler, by address or as
// SIG_DFL or SIG_IGN, and the flags a program sets (the C library adds one
// of its own to each sigaction, for the kernel alone).
std::vector<std::pair<uintptr_t, int>> Dispositions() {
  const int kFlags = SA_NOCLDSTOP | SA_NOCLDWAIT | SA_SIGINFO | SA_ONSTACK |
                     SA_RESTART | SA_NODEFER | (int)SA_RESETHAND;
  std::vector<std::pair<uintptr_t, int>> all;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    all.emplace_back(reinterpret_cast<uintptr_t>(now.sa_handler),
                     now.sa_flags & kFlags);
  }
  return all;
}

void Unused(int) {}

// A job and the pause after it (as the launcher has them) leave every
// signal as they found it: the caller's own handlers and ignored signals,
// and the defaults; none of the pause's handlers stays behind, and the mask
// is as before.
TEST_F(OnTerminal, AJobAndAPauseLeaveTheSignalsAsTheyFoundThem) {
  InSession([&] {
    signal(SIGUSR2, SIG_IGN);
    signal(SIGALRM, Unused);
    struct sigaction noWait {};
    noWait.sa_flags = SA_NOCLDWAIT;
    sigaction(SIGCHLD, &noWait, nullptr);
    std::vector<int> before = Blocked();
    auto dispositions = Dispositions();
    std::string line = Child("exit 0");
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(Start(line, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, INFINITE), WAIT_OBJECT_0);
    CloseHandle(process.hProcess);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    ASSERT_TRUE(SetConsoleMode(In(), 0));
    ASSERT_TRUE(SetConsoleMode(In(), mode));
    EXPECT_EQ(Dispositions(), dispositions);
    EXPECT_EQ(Blocked(), before);
  });
}

// Mode 0 on the terminal, asked for by a process of an orphaned group in
// the background that never queried the mode (no shell can bring it to
// the foreground): refused (EIO), and the terminal keeps its settings. The
// grandchild of the session's leader is orphaned once its parent is gone.
TEST_F(OnTerminal, ModeZeroFromAnOrphanedGroupIsRefused) {
  InSession([&] {
    struct termios before = Settings();
    int go[2];
    int verdict[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(verdict), 0);
    pid_t middle = fork();
    if (middle == 0) {
      if (fork() == 0) {
        setpgid(0, 0);
        char byte;
        // Once its parent has been reaped, the group is orphaned.
        if (read(go[0], &byte, 1) != 1) {
          _exit(1);
        }
        BOOL set = SetConsoleMode(In(), 0);
        int answer[2] = {set, errno};
        ssize_t written = write(verdict[1], answer, sizeof answer);
        _exit(written == (ssize_t)sizeof answer ? 0 : 1);
      }
      _exit(0);
    }
    ASSERT_EQ(waitpid(middle, nullptr, 0), middle);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    int answer[2] = {-1, -1};
    ASSERT_EQ(read(verdict[0], answer, sizeof answer), (ssize_t)sizeof answer);
    EXPECT_EQ(answer[0], FALSE);
    EXPECT_EQ(answer[1], EIO);
    struct termios after = Settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(memcmp(after.c_cc, before.c_cc, sizeof after.c_cc), 0);
  });
}

// A pause asked for from the background, by a caller that holds SIGTTOU
// off (so that the kernel would let a change through), while another job
// holds the terminal: mode 0, and mode 0 again once that job has put the
// terminal raw, are refused (EIO) and change nothing. A query meanwhile
// reads the job's mode and records nothing of it: the saved mode still ends
// the pause, which hands nothing back.
TEST_F(OnTerminal, APauseFromTheBackgroundLeavesTheTerminalToTheJob) {
  InSession([&] {
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t job = fork();
    if (job == 0) {
      setpgid(0, 0);
      char byte;
      _exit(read(go[0], &byte, 1) == 1 ? 0 : 1);
    }
    ASSERT_GT(job, 0);
    setpgid(job, job);
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, nullptr);
    ASSERT_EQ(tcsetpgrp(slave_, job), 0);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    errno = 0;
    EXPECT_FALSE(SetConsoleMode(In(), 0));
    EXPECT_EQ(errno, EIO);
    // The job puts the terminal raw (from here, as SIGTTOU is held off).
    struct termios raw = Settings();
    raw.c_lflag &= ~(tcflag_t)(ISIG | ICANON | ECHO);
    ASSERT_EQ(tcsetattr(slave_, TCSANOW, &raw), 0);
    raw = Settings();
    DWORD now = 99;
    EXPECT_TRUE(GetConsoleMode(In(), &now));
    EXPECT_EQ(now, 0u);
    errno = 0;
    EXPECT_FALSE(SetConsoleMode(In(), 0)) << "mode 0 again";
    EXPECT_EQ(errno, EIO);
    struct termios during = Settings();
    EXPECT_EQ(memcmp(&during, &raw, sizeof raw), 0);
    EXPECT_TRUE(SetConsoleMode(In(), mode)) << "the saved mode ends the pause";
    struct termios after = Settings();
    EXPECT_EQ(memcmp(&after, &raw, sizeof raw), 0)
        << "the job's settings must stay";
    tcsetpgrp(slave_, getpgrp());
    sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
    EXPECT_EQ(write(go[1], "g", 1), 1);
    waitpid(job, nullptr, 0);
  });
}

// Every refusal of the layer says why, as GetLastError would on Windows:
// the call fails and errno is EINVAL. errno is cleared before each, so that
// a value left from an earlier call cannot pass for it. (CreateProcessA's
// refusals have their own test above.)
TEST_F(OnTerminal, EachRefusalSetsEinval) {
  InSession([&] {
    // The child runs until the test kills it.
    Gate gate;
    std::string line = Child("await " + gate.Path() + " exit 4");
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(Start(line, &process));
    HANDLE child = process.hProcess;
    pid_t pid = (pid_t)process.dwProcessId;
    // Checked before it is killed: a pid of 0 would name the test's own group.
    ASSERT_GT(pid, 0);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    ASSERT_TRUE(GetConsoleMode(In(), &mode));
    DWORD status = 12345;
    struct Case {
      const char* call;
      std::function<bool()> refused;
    };
    const Case cases[] = {
        {"GetStdHandle(42)",
         [] { return GetStdHandle(42) == INVALID_HANDLE_VALUE; }},
        {"WaitForSingleObject(nullptr)",
         [] { return WaitForSingleObject(nullptr, INFINITE) == WAIT_FAILED; }},
        {"WaitForSingleObject(INVALID_HANDLE_VALUE)",
         [] {
           return WaitForSingleObject(INVALID_HANDLE_VALUE, INFINITE) ==
                  WAIT_FAILED;
         }},
        {"WaitForSingleObject(standard output)",
         [&] { return WaitForSingleObject(out, INFINITE) == WAIT_FAILED; }},
        {"WaitForSingleObject(process, 0)",
         [&] { return WaitForSingleObject(child, 0) == WAIT_FAILED; }},
        {"WaitForSingleObject(process, 5000)",
         [&] { return WaitForSingleObject(child, 5000) == WAIT_FAILED; }},
        {"GetExitCodeProcess(standard input)",
         [&] { return !GetExitCodeProcess(In(), &status); }},
        {"GetExitCodeProcess(nullptr)",
         [&] { return !GetExitCodeProcess(nullptr, &status); }},
        {"GetExitCodeProcess(process) before its wait",
         [&] { return !GetExitCodeProcess(child, &status); }},
        {"GetExitCodeProcess(process, nullptr)",
         [&] { return !GetExitCodeProcess(child, nullptr); }},
        {"CloseHandle(standard output)", [&] { return !CloseHandle(out); }},
        {"CloseHandle(nullptr)", [] { return !CloseHandle(nullptr); }},
        {"CloseHandle(INVALID_HANDLE_VALUE)",
         [] { return !CloseHandle(INVALID_HANDLE_VALUE); }},
        {"SetConsoleMode(terminal, ENABLE_LINE_INPUT)",
         [&] { return !SetConsoleMode(In(), ENABLE_LINE_INPUT); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.call);
      errno = 0;
      EXPECT_TRUE(c.refused()) << "must fail";
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(status, 12345u) << "no status was written";
    EXPECT_EQ(Settings().c_lflag & ICANON, (tcflag_t)ICANON)
        << "a refused mode changes nothing";
    kill(pid, SIGKILL);
    EXPECT_EQ(WaitForSingleObject(child, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(child));
  });
}

// Fills the stack below the caller's frame, where the locals of its next
// call will be, with byte: what an earlier call left there must not change
// what /proc tells.
__attribute__((noinline)) void LeaveOnTheStack(unsigned char byte) {
  volatile unsigned char bytes[16384];
  for (size_t i = 0; i < sizeof bytes; ++i) {
    bytes[i] = byte;
  }
}

// How a case's child is stopped once it is ready, if at all.
enum class Stop { kNone, kBySigstop, kByItsTracer };

struct HangupCase {
  const char* name;
  // In the child, with SIGHUP at its default and unblocked.
  void (*prepare)();
  Stop stop;
  bool ends;
};

// Whether a hang-up would end a process now, as the launcher asks once
// Ctrl+C has reached a command that survives it: only where it runs, with
// SIGHUP neither blocked, ignored nor caught (the stat file's 32nd to 34th
// fields); other signals held off count for nothing. A stopped process
// (by a signal, or by its tracer: a command under a debugger) would take
// the hang-up only once continued. Each answer is read twice, after zeros
// and after ")" bytes left on the stack: what lies past the bytes read
// must not pass for the end of the name, nor for a field.
TEST(Proc, AHangupEndsOnlyARunningProcessWithSighupAtItsDefault) {
  AsAUserInASessionOfItsOwn([] {
    const HangupCase cases[] = {
        {"runs", [] {}, Stop::kNone, true},
        {"SIGHUP ignored", [] { signal(SIGHUP, SIG_IGN); }, Stop::kNone, false},
        {"SIGHUP caught", [] { signal(SIGHUP, Unused); }, Stop::kNone, false},
        {"SIGHUP blocked",
         [] {
           sigset_t hangup;
           sigemptyset(&hangup);
           sigaddset(&hangup, SIGHUP);
           sigprocmask(SIG_BLOCK, &hangup, nullptr);
         },
         Stop::kNone, false},
        {"every other signal blocked, SIGTERM ignored, SIGUSR1 caught",
         [] {
           sigset_t others;
           sigfillset(&others);
           sigdelset(&others, SIGHUP);
           sigprocmask(SIG_BLOCK, &others, nullptr);
           signal(SIGTERM, SIG_IGN);
           signal(SIGUSR1, Unused);
         },
         Stop::kNone, true},
        {"stopped", [] {}, Stop::kBySigstop, false},
        {"stopped by its tracer",
         [] {
           if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
             _exit(3);
           }
         },
         Stop::kByItsTracer, false},
    };
    for (const HangupCase& c : cases) {
      SCOPED_TRACE(c.name);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      pid_t child = fork();
      if (child == 0) {
        signal(SIGHUP, SIG_DFL);
        sigset_t hangup;
        sigemptyset(&hangup);
        sigaddset(&hangup, SIGHUP);
        sigprocmask(SIG_UNBLOCK, &hangup, nullptr);
        c.prepare();
        if (write(ready[1], "r", 1) != 1) {
          _exit(2);
        }
        if (c.stop == Stop::kByItsTracer) {
          raise(SIGSTOP);
        }
        for (;;) {
          pause();
        }
      }
      close(ready[1]);
      char byte = 0;
      ssize_t got = read(ready[0], &byte, 1);
      close(ready[0]);
      if (c.stop == Stop::kBySigstop) {
        kill(child, SIGSTOP);
      }
      int status = 0;
      if (c.stop != Stop::kNone) {
        waitpid(child, &status, WUNTRACED);
      }
      LeaveOnTheStack(0);
      bool afterZeros = TarryEndsOnHangup(child);
      LeaveOnTheStack(')');
      bool afterParens = TarryEndsOnHangup(child);
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      ASSERT_EQ(got, 1) << "the child must get ready (or ptrace is refused)";
      if (c.stop != Stop::kNone) {
        ASSERT_TRUE(WIFSTOPPED(status));
      }
      EXPECT_EQ(afterZeros, c.ends);
      EXPECT_EQ(afterParens, c.ends);
    }
    // Where /proc cannot tell: no process has that id (pid_max is at most
    // 2^22).
    LeaveOnTheStack(0);
    EXPECT_FALSE(TarryEndsOnHangup(INT_MAX));
  });
}

// A group is orphaned once no member has a parent in the session outside
// the group; then no shell can give it the terminal back. The same group
// (a leader and its own child) has a parent outside it while the leader's
// parent lives, none once that parent is gone (the leader's new parent is
// of another session, its child's parent is of the group), and one again
// once a member whose parent is the test's joins it.
TEST(Proc, AGroupIsOrphanedWhileNoMemberHasAParentInTheSessionOutsideIt) {
  AsAUserInASessionOfItsOwn([] {
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t middle = fork();
    if (middle == 0) {
      pid_t leader = fork();
      if (leader == 0) {
        setpgid(0, 0);
        if (fork() == 0) {
          for (;;) {
            pause();
          }
        }
        pid_t self = getpid();
        if (write(ready[1], &self, sizeof self) != (ssize_t)sizeof self) {
          _exit(1);
        }
        for (;;) {
          pause();
        }
      }
      char byte;
      _exit(read(go[0], &byte, 1) == 1 ? 0 : 1);
    }
    pid_t leader = -1;
    ASSERT_EQ(read(ready[0], &leader, sizeof leader), (ssize_t)sizeof leader);
    EXPECT_FALSE(TarryOrphaned(leader)) << "the leader's parent lives";
    ASSERT_EQ(write(go[1], "g", 1), 1);
    ASSERT_EQ(waitpid(middle, nullptr, 0), middle);
    EXPECT_TRUE(TarryOrphaned(leader)) << "the leader's parent is gone";
    pid_t joined = fork();
    if (joined == 0) {
      setpgid(0, leader);
      for (;;) {
        pause();
      }
    }
    EXPECT_EQ(setpgid(joined, leader), 0) << strerror(errno);
    EXPECT_FALSE(TarryOrphaned(leader)) << "a member's parent is the test";
    kill(-leader, SIGKILL);
    waitpid(joined, nullptr, 0);
  });
}

}  // namespace
