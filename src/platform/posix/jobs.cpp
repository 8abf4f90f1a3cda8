// The child's job: the terminal handed back and forth between the launcher
// and its child as a shell hands it between itself and a job, so that the
// user's shell sees one job, the launcher. What is decided comes from the
// job's state (layer.h), kept from what waitpid reports.
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "layer.h"

namespace {

// A child that stops again this soon after the launcher went on with a stop
// no shell could see would only be continued in a loop.
const int64_t kRestopMs = 100;

// The job holds the terminal's stops off the launcher, SIGTTOU with them:
// from the background too, this changes the foreground and stops nothing.
bool GiveTerminal(pid_t group) { return tcsetpgrp(STDIN_FILENO, group) == 0; }

// Group 1 is the first process's of a PID namespace (a container's shell or
// init), and kill(-1) would signal every process there is: the child's
// continue then goes to the child alone.
void ContinueGroup(pid_t group, pid_t member) {
  kill(group > 1 ? -group : member, SIGCONT);
}

// The groups asked about are real (positive), so tcgetpgrp's -1 for a
// terminal it cannot answer for never matches.
bool Holds(pid_t group) { return tcgetpgrp(STDIN_FILENO) == group; }

// Whether the launcher went on with such a stop less than kRestopMs ago;
// otherwise notes now as the time of the one to come. Whole seconds and
// their part apart, in 64 bits: no sum overflows, whatever the uptime.
bool ResumedJustNow(TarryJob* job) {
  struct timespec now = {0, 0};
  clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t ms = (int64_t)(now.tv_sec - job->resumed.tv_sec) * 1000 +
               (now.tv_nsec - job->resumed.tv_nsec) / 1000000;
  if (job->hasResumed && ms < kRestopMs) {
    return true;
  }
  job->hasResumed = 1;
  job->resumed = now;
  return false;
}

// Whether the child has gone on since the stop the launcher followed: it
// was continued, has ended, or has stopped anew (a stop right after a
// continue, which the wait then follows in turn). Peeked, not taken, so
// that the wait still reads it. The shell's fg continues the launcher's
// whole group, and the kernel signals a group's newest member first, so a
// child of that group has its continue before the launcher runs again.
bool GoneOnAlready(const TarryJob* job) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, (id_t)job->pid, &info,
                WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == job->pid;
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
    if (own && holder == ours && touched && GiveTerminal(job->group)) {
      // As a shell's foreground job, it gets the terminal, and nothing
      // stops.
      ContinueGroup(job->group, job->pid);
      return;
    }
  }
  if (own && holder == job->group) {
    GiveTerminal(ours);
  }
  // SIGSTOP (bash's suspend) is the one stop an orphaned group is not
  // spared: the launcher would wait stopped for ever, so it stops as for
  // Ctrl+Z, which shells report alike.
  if (!TarryStopSelf(job->stopSignal == SIGSTOP ? SIGTSTP : job->stopSignal) &&
      ResumedJustNow(job)) {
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
  // A child of the launcher's group that the continue reached already must
  // not see a second one, which follows no stop of its own (vim takes it
  // for a SIGSTOP's and redraws in the middle of its resume). Another group
  // the shell never continues.
  if (own) {
    ContinueGroup(job->group, job->pid);
  } else if (!GoneOnAlready(job)) {
    kill(job->pid, SIGCONT);
  }
}

// A child that took the terminal for a group of its own (an interactive
// shell does) and ended leaves the terminal with that group, or with a job
// of its that lives on, and the pause's read would stop the launcher. The
// launcher takes it back as a shell does after a job, where it held the
// terminal when the child started, unless the caller's shell (the session
// leader's group) has it, or a group the caller's shell still looks after.
// Group 1 is a PID namespace's first process's (a container's shell, whose
// session leader is outside, so getsid says 0), which looks after itself.
void ReclaimTerminal(const TarryJob* job) {
  pid_t holder = tcgetpgrp(STDIN_FILENO);
  if (!job->heldTerminal || holder <= 1 || holder == getpgrp() ||
      holder == getsid(0)) {
    return;
  }
  if (holder != job->pid && kill(-holder, 0) == 0 && !TarryOrphaned(holder)) {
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

// Ctrl+C, Ctrl+\ or a hang-up from the terminal ends the launcher at once,
// without the pause. A command that survives it (an interpreter's prompt)
// ends by the hang-up that the launcher's end sends it, with the terminal
// in a mode of its own (line editing's, without line input or echo) that
// no one would put back: where that end is certain, the hang-up comes
// first, and once the command has ended the wait puts the settings of the
// start back, as after any command killed by a signal, and ends the
// launcher. Otherwise it ends here.
void EndingFromTheTerminal(const TarryJob* job, int signal) {
  if (!TarryEndsOnHangup(job->pid)) {
    TarryEndJob(signal);
  }
  kill(job->pid, SIGHUP);
}

}  // namespace

void TarryBeginJob(TarryJob* job) {
  *job = TarryJob();
  job->heldTerminal = Holds(getpgrp());
  if (job->heldTerminal) {
    job->hasSettings = TarryReadSettings(STDIN_FILENO, &job->settings);
  }
}

int TarryWaitForJob(TarryJob* job) {
  int endSignal = 0;
  while (!job->ended) {
    // Every report there is, before acting on any: a stop report taken just
    // before the launcher itself was stopped is stale once both are
    // continued.
    bool reported = false;
    int status = 0;
    pid_t rc;
    while (!job->ended &&
           (rc = waitpid(job->pid, &status,
                         WNOHANG | WUNTRACED | WCONTINUED)) == job->pid) {
      Record(job, status);
      reported = true;
    }
    if (job->ended) {
      break;
    }
    if (rc < 0 && errno != EINTR) {
      TarryEndJob(0);
      return -1;
    }
    if (reported && job->stopped) {
      FollowStop(job);
    } else {
      bool fromTerminal = false;
      int signal = TarryNextJobEvent(job->pid, &fromTerminal);
      if (fromTerminal) {
        EndingFromTheTerminal(job, signal);
      }
      endSignal = signal > 0 ? signal : endSignal;
    }
  }
  ReclaimTerminal(job);
  RestoreAfterSignal(job);
  TarryEndJob(endSignal);
  return 1;
}
