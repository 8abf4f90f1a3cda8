// The child's job: the terminal handed back and forth between the launcher
// and its child as a shell hands it between itself and a job, so that the
// user's shell sees one job, the launcher. What is decided comes from the
// job's state (layer.h), kept from what waitpid reports.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "layer.h"

namespace {

// A child that stops again this soon after the launcher continued it, with
// no shell to follow, would only be continued in a loop.
const long kRestopMs = 100;

// As a background group the launcher would be stopped for asking.
void GiveTerminal(pid_t group) {
  sigset_t ttou;
  sigset_t previous;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  sigprocmask(SIG_BLOCK, &ttou, &previous);
  tcsetpgrp(STDIN_FILENO, group);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

// The groups asked about are real (positive), so tcgetpgrp's -1 for a
// terminal it cannot answer for never matches.
bool Holds(pid_t group) { return tcgetpgrp(STDIN_FILENO) == group; }

long NowMs() {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

struct ProcStat {
  pid_t ppid;
  pid_t group;
  pid_t session;
};

char* Append(char* out, const char* text) {
  while (*text != '\0') {
    *out++ = *text++;
  }
  return out;
}

// "/proc/<pid>/stat" into path, which holds 32 bytes: a few lines here
// rather than the whole of printf in a static build.
void StatPath(char* path, pid_t pid) {
  char digits[16];
  int count = 0;
  unsigned long value = (unsigned long)pid;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < (int)sizeof digits);
  char* out = Append(path, "/proc/");
  while (count > 0) {
    *out++ = digits[--count];
  }
  *Append(out, "/stat") = '\0';
}

// A process's parent, group and session from /proc (Linux); false where
// there is no such process or no /proc.
bool ReadProcStat(pid_t pid, ProcStat* stat) {
  char path[32];
  StatPath(path, pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[512];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  text[n] = '\0';
  // The command name stands in parentheses and may hold any byte; the
  // state, parent, group and session follow it.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr || rest[1] != ' ' || rest[2] == '\0') {
    return false;
  }
  char* next = const_cast<char*>(rest + 3);
  long fields[3];
  for (long& field : fields) {
    char* end = nullptr;
    field = strtol(next, &end, 10);
    if (end == next) {
      return false;
    }
    next = end;
  }
  stat->ppid = (pid_t)fields[0];
  stat->group = (pid_t)fields[1];
  stat->session = (pid_t)fields[2];
  return true;
}

// An orphaned group: no member has a parent in the launcher's session but
// outside the group, so no shell will ever take the terminal back from it.
// Where /proc cannot tell, the group counts as someone's.
bool Orphaned(pid_t group) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) {
    return false;
  }
  pid_t session = getsid(0);
  bool orphaned = true;
  bool seen = false;
  for (struct dirent* entry; orphaned && (entry = readdir(proc)) != nullptr;) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    ProcStat member;
    ProcStat parent;
    if (end == entry->d_name || *end != '\0' ||
        !ReadProcStat((pid_t)pid, &member) || member.group != group) {
      continue;
    }
    seen = true;
    if (ReadProcStat(member.ppid, &parent) && parent.session == session &&
        parent.group != group) {
      orphaned = false;
    }
  }
  closedir(proc);
  return seen && orphaned;
}

// The signals by which the terminal stops a job: Ctrl+Z, and a read or a
// write of the terminal from the background.
const int kTerminalStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// From just before the child starts until it has ended, the launcher holds
// these off itself (blocks them), so that they stop it only through its
// child: a Ctrl+Z that the command ignores stops nothing, one that the
// command handles (less leaving its screen first) stops the job only once
// the command has stopped, and the launcher's own calls on the terminal
// from the background go through, as for an ignored SIGTTOU. Blocked, not
// ignored: the dispositions stay the caller's, for the child (exec would
// keep an ignore) and for the launcher's own stop; two calls, not six.
struct HeldStops {
  bool held;
  sigset_t stops;
  // The caller's mask, to put back.
  sigset_t before;
};
HeldStops gHeld;

// Takes the stop signals that came while they were held: each was the
// launcher's share of a stop that its child took, or ignored.
void DropPendingStops() {
  struct timespec none = {0, 0};
  while (sigtimedwait(&gHeld.stops, nullptr, &none) > 0) {
  }
}

// Stops the launcher with signal as its caller would have had it stop, and
// tells whether it was stopped: a stop signal sent to an orphaned group is
// discarded, and so is one the caller ignored or blocked.
bool StopSelf(int signal) {
  sigset_t cont;
  sigset_t previous;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  // Held pending, the continue shows that there was a stop.
  sigprocmask(SIG_BLOCK, &cont, &previous);
  // This one stop stands for those that came with the child's.
  DropPendingStops();
  // Pending, not delivered: it is held.
  raise(signal);
  // cppcheck-suppress unreachableCode
  if (sigismember(&gHeld.before, signal) == 0) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    // Delivered as it is let through: the launcher stops here until it is
    // continued.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
  }
  struct timespec now = {0, 0};
  bool stopped = sigtimedwait(&cont, nullptr, &now) == SIGCONT;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return stopped;
}

// Whether the launcher continued the child less than kRestopMs ago: a
// child that stops again so soon would only be continued in a loop.
// Otherwise notes now as the time of the continue to come.
bool ContinuedJustNow(TarryJob* job) {
  long now = NowMs();
  if (job->resumedMs != 0 && now - job->resumedMs < kRestopMs) {
    return true;
  }
  job->resumedMs = now;
  return false;
}

void Record(TarryJob* job, int status) {
  if (WIFSTOPPED(status)) {
    job->stopped = 1;
    job->stopSignal = WSTOPSIG(status);
  } else if (WIFCONTINUED(status)) {
    job->stopped = 0;
  } else {
    job->stopped = 0;
    job->ended = 1;
    job->waitStatus = status;
  }
}

// What waitpid reported since: a stop report taken just before the
// launcher itself was stopped is stale once both are continued.
void CatchUp(TarryJob* job) {
  int status = 0;
  while (!job->ended && waitpid(job->pid, &status,
                                WNOHANG | WUNTRACED | WCONTINUED) == job->pid) {
    Record(job, status);
  }
}

// The child stopped: the launcher stops too, as sudo and su do, with the
// terminal back from the child's group, so that the user's shell sees its
// job stopped. Continued, it continues the child, and hands the child's
// group its terminal again where it held it in the foreground.
void FollowStop(TarryJob* job) {
  pid_t ours = getpgrp();
  pid_t group = getpgid(job->pid);
  job->group = group > 0 ? group : ours;
  bool own = job->group != ours;
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  bool touched = job->stopSignal == SIGTTIN || job->stopSignal == SIGTTOU;
  if (holder == ours || holder == job->group) {
    // The job runs in the foreground: the child's group has the terminal,
    // or asks for it, having left the launcher's group and then read,
    // written or taken the terminal, as an interactive program does when
    // it starts.
    job->hadTerminal = own && (holder == job->group || touched);
    if (own && holder == ours && touched && !ContinuedJustNow(job)) {
      // As a shell's foreground job, it gets the terminal, and nothing
      // stops.
      GiveTerminal(job->group);
      kill(-job->group, SIGCONT);
      return;
    }
  }
  if (own && holder == job->group) {
    GiveTerminal(ours);
  }
  // SIGSTOP (bash's suspend) is the one stop an orphaned group is not
  // spared: the launcher would wait stopped for ever, so it stops as for
  // Ctrl+Z, which shells report alike.
  if (!StopSelf(job->stopSignal == SIGSTOP ? SIGTSTP : job->stopSignal) &&
      ContinuedJustNow(job)) {
    // No shell can continue the launcher (it leads the session, or its
    // group is orphaned): as the kernel discards a stop there, the child
    // goes on, but not in a loop: one that stops again at once stays.
    return;
  }
  // Continued in the foreground, the child's group gets the terminal it
  // had; continued in the background (bg), the shell keeps it, and the
  // child runs in the background too.
  if (job->hadTerminal && Holds(ours)) {
    GiveTerminal(job->group);
  }
  kill(own ? -job->group : job->pid, SIGCONT);
}

// A child that took the terminal for a group of its own (an interactive
// shell does) and ended leaves the terminal with that group, or with a job
// of its that lives on, and the pause's read would stop the launcher. The
// launcher takes it back as a shell does after a job, where it held the
// terminal when the child started, unless the caller's shell (the session
// leader's group) has it, or a group the caller's shell still looks after.
void ReclaimTerminal(const TarryJob* job) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  if (!job->heldTerminal || holder <= 0 || holder == getpgrp() ||
      holder == getsid(0)) {
    return;
  }
  if (holder != job->pid && kill(-holder, 0) == 0 && !Orphaned(holder)) {
    return;
  }
  GiveTerminal(getpgrp());
}

// A child killed by a signal may have left the terminal raw (an editor
// killed with -9): as shells do after such a job, the settings of the start
// go back on. A child that ended by itself leaves what it chose.
void RestoreAfterSignal(const TarryJob* job) {
  if (WIFSIGNALED(job->waitStatus) && job->hasSettings && Holds(getpgrp())) {
    tcsetattr(STDIN_FILENO, TCSADRAIN, &job->settings);
  }
}

}  // namespace

void TarryBeginJob(TarryJob* job) {
  *job = TarryJob();
  if (!gHeld.held) {
    gHeld.held = true;
    sigemptyset(&gHeld.stops);
    for (int stop : kTerminalStops) {
      sigaddset(&gHeld.stops, stop);
    }
    sigprocmask(SIG_BLOCK, &gHeld.stops, &gHeld.before);
  }
  job->heldTerminal = Holds(getpgrp());
  if (job->heldTerminal) {
    // Zeros first: some C libraries leave the part of c_cc the kernel does
    // not fill as they found it.
    memset(&job->settings, 0, sizeof job->settings);
    job->hasSettings = tcgetattr(STDIN_FILENO, &job->settings) == 0;
  }
}

void TarryReleaseStops(void) {
  if (gHeld.held) {
    gHeld.held = false;
    DropPendingStops();
    sigprocmask(SIG_SETMASK, &gHeld.before, nullptr);
  }
}

int TarryWaitForJob(TarryJob* job) {
  while (!job->ended) {
    int status = 0;
    pid_t rc = waitpid(job->pid, &status, WUNTRACED | WCONTINUED);
    if (rc != job->pid) {
      if (errno == EINTR) {
        continue;
      }
      TarryReleaseStops();
      return -1;
    }
    Record(job, status);
    if (job->stopped) {
      CatchUp(job);
      if (job->stopped) {
        FollowStop(job);
      }
    }
  }
  ReclaimTerminal(job);
  RestoreAfterSignal(job);
  TarryReleaseStops();
  return 1;
}
