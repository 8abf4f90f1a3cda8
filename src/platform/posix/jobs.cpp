// The terminal between the launcher and its child, handed back and forth as
// a shell hands it between itself and a job, so that the user's shell sees
// one job: the launcher.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "layer.h"

namespace {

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

struct ProcStat {
  pid_t ppid;
  pid_t group;
  pid_t session;
  char state;
};

// A process's state, parent, group and session from /proc (Linux); false
// where there is no such process or no /proc.
bool ReadProcStat(pid_t pid, ProcStat* stat) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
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
  stat->state = rest[2];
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

// Whether a child that a wait saw stopped is stopped still: when it shares
// the launcher's group, the stop that stopped it stopped the launcher too,
// and the continue that woke the launcher woke it.
bool StillStopped(pid_t pid) {
  ProcStat stat;
  return !ReadProcStat(pid, &stat) || stat.state == 'T';
}

// Stops the launcher with signal, and tells whether it was stopped: a stop
// signal sent to an orphaned group is discarded.
bool StopSelf(int signal) {
  sigset_t cont;
  sigset_t previous;
  sigemptyset(&cont);
  sigaddset(&cont, SIGCONT);
  // Held pending, the continue shows that there was a stop.
  sigprocmask(SIG_BLOCK, &cont, &previous);
  raise(signal);
  // raise returns: once the launcher is continued, or at once where the
  // stop was discarded.
  // cppcheck-suppress unreachableCode
  struct timespec now = {0, 0};
  bool stopped = sigtimedwait(&cont, nullptr, &now) == SIGCONT;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return stopped;
}

}  // namespace

int TarryHoldsTerminal(void) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  return holder > 0 && holder == getpgrp();
}

// As sudo and su do when their command stops.
void TarryFollowStop(const TarryHandle* process, int signal) {
  pid_t ours = getpgrp();
  pid_t group = getpgid(process->pid);
  if (group == ours && !StillStopped(process->pid)) {
    return;
  }
  bool childHad =
      group > 0 && group != ours && tcgetpgrp(STDIN_FILENO) == group;
  if (childHad) {
    GiveTerminal(ours);
  }
  if (!StopSelf(signal)) {
    // No shell can continue the launcher; the child stays as it is.
    if (childHad) {
      GiveTerminal(group);
    }
    return;
  }
  // Continued: in the foreground the child's group gets the terminal again;
  // continued in the background, the child runs in the background too.
  if (childHad && tcgetpgrp(STDIN_FILENO) == ours) {
    GiveTerminal(group);
  }
  kill(group > 0 && group != ours ? -group : process->pid, SIGCONT);
}

// A child that took the terminal for a group of its own (an interactive
// shell does) and ended leaves the terminal with that group, or with a job
// of its that lives on, and the pause's read would stop the launcher. The
// launcher takes it back as a shell does after a job, where it held the
// terminal when the child started, unless the caller's shell (the session
// leader's group) has it, or a group the caller's shell still looks after.
void TarryReclaimTerminal(const TarryHandle* process) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  if (!process->heldTerminal || holder <= 0 || holder == getpgrp() ||
      holder == getsid(0)) {
    return;
  }
  if (holder != process->pid && kill(-holder, 0) == 0 && !Orphaned(holder)) {
    return;
  }
  GiveTerminal(getpgrp());
}
