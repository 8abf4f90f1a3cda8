// /proc (Linux): a process's state, parent, group, session and signals,
// whether a group is orphaned, and whether a hang-up ends a process. The
// one reader of /proc/<pid>/stat.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "layer.h"

namespace {

struct ProcStat {
  char state;
  pid_t ppid;
  pid_t group;
  pid_t session;
  // The blocked, ignored and caught signals, as bits (signal N at bit N-1;
  // the kernel writes the first 32 there, and the ones asked about are).
  unsigned long blocked;
  unsigned long ignored;
  unsigned long caught;
};

// The fields after the state that are read, counted from the parent
// (the stat file's fourth field) on: the parent, group and session, and
// the blocked, ignored and caught signals (its 32nd to 34th).
const int kParent = 0;
const int kGroup = 1;
const int kSession = 2;
const int kBlocked = 28;
const int kIgnored = 29;
const int kCaught = 30;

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

// A process's state, parent, group, session and signals; false where
// there is no such process or no /proc.
bool ReadProcStat(pid_t pid, ProcStat* stat) {
  char path[32];
  StatPath(path, pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) {
    return false;
  }
  text[n] = '\0';
  // The command name stands in parentheses and may hold any byte; the
  // state and the numbers follow it.
  const char* rest = strrchr(text, ')');
  if (rest == nullptr || rest[1] != ' ' || rest[2] == '\0') {
    return false;
  }
  char* next = const_cast<char*>(rest + 3);
  unsigned long fields[kCaught + 1];
  for (unsigned long& field : fields) {
    char* end = nullptr;
    field = strtoul(next, &end, 10);
    if (end == next) {
      return false;
    }
    next = end;
  }
  stat->state = rest[2];
  stat->ppid = (pid_t)fields[kParent];
  stat->group = (pid_t)fields[kGroup];
  stat->session = (pid_t)fields[kSession];
  stat->blocked = fields[kBlocked];
  stat->ignored = fields[kIgnored];
  stat->caught = fields[kCaught];
  return true;
}

}  // namespace

bool TarryOrphaned(pid_t group) {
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

bool TarryEndsOnHangup(pid_t pid) {
  ProcStat stat;
  const unsigned long hangup = 1ul << (SIGHUP - 1);
  return ReadProcStat(pid, &stat) && stat.state != 'T' && stat.state != 't' &&
         ((stat.blocked | stat.ignored | stat.caught) & hangup) == 0;
}
