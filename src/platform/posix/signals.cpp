// Every signal of the launcher, from the start to the exit. The start, the
// wait and the pause are states of this one owner (layer.h), and each hands
// over to the next in one step, with nothing let through in between: a
// signal always finds the launcher either holding it or ready for it.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "layer.h"

namespace {

// The signals by which the terminal stops a job: Ctrl+Z, and a read or a
// write of the terminal from the background.
const int kTerminalStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// Those whose default neither stops nor ends the launcher (SIGPIPE it
// ignores), and those no program can catch.
const int kNeitherStopNorEnd[] = {SIGCHLD, SIGCONT, SIGURG, SIGWINCH,
                                  SIGPIPE, SIGKILL, SIGSTOP};

struct Owner {
  // The sets, built once, on first use.
  bool built;
  sigset_t stops;
  // What the job holds: every signal (sigfillset leaves out the C
  // library's own; SIGKILL and SIGSTOP cannot be held). SIGCONT among them
  // still continues the launcher where it is stopped; held, it shows that.
  sigset_t job;
  // What the wait takes of them: each the caller blocked leaves this set
  // once seen, and stays pending, as the caller had it.
  sigset_t taken;
  // The caller's mask, kept while the job holds its signals.
  bool held;
  sigset_t caller;
  // The two dispositions the launcher changes for itself, as the caller
  // handed them over. SIGPIPE it ignores: a reader that went away must make
  // a write fail, not end it before it passes the status on. SIGCHLD is at
  // its default during the job: an ignored one, or one with SA_NOCLDWAIT,
  // would have the kernel reap the child and take its status with it, and
  // send no SIGCHLD for the wait to wake on.
  bool pipeIgnored;
  struct sigaction childBefore;
  // The pause's handlers: which signals they caught, and what they
  // replaced.
  bool catching;
  bool caught[NSIG];
  struct sigaction previous[NSIG];
  struct sigaction onStop;
  // Counted by the handler of the stops: each time it ran, and each time
  // the launcher was stopped for real (and continued).
  volatile sig_atomic_t handled;
  volatile sig_atomic_t stopped;
  // The pause has its key and is ending: nothing is shown again.
  volatile sig_atomic_t ending;
};

Owner gOwner;

void Build() {
  if (gOwner.built) {
    return;
  }
  gOwner.built = true;
  sigemptyset(&gOwner.stops);
  for (int stop : kTerminalStops) {
    sigaddset(&gOwner.stops, stop);
  }
  sigfillset(&gOwner.job);
}

bool IsStop(int signal) { return sigismember(&gOwner.stops, signal) == 1; }

// A signal whose default action ends the launcher. (A loop rather than
// std::find: the static build has no C++ library.)
bool Ends(int signal) {
  if (sigismember(&gOwner.job, signal) != 1 || IsStop(signal)) {
    return false;
  }
  bool ends = true;
  for (int other : kNeitherStopNorEnd) {
    ends = ends && signal != other;
  }
  return ends;
}

bool Ignored(int signal) {
  struct sigaction now;
  return sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

void SetDisposition(int signal, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  sigaction(signal, &action, nullptr);
}

sigset_t Only(int signal) {
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  return only;
}

// Takes the stop signals that are pending: this one stop, the launcher's
// own, stands for those that came with it.
void DropPendingStops() {
  struct timespec none = {0, 0};
  while (sigtimedwait(&gOwner.stops, nullptr, &none) > 0) {
  }
}

// Delivers signal at its default, whatever the launcher had made of it.
// Raised while held, then let through: a stop, the launcher's own, stands
// for every stop that came with it (they would stop it again on the
// continue).
void RaiseAtDefault(int signal) {
  SetDisposition(signal, SIG_DFL);
  if (IsStop(signal)) {
    DropPendingStops();
  }
  raise(signal);
  // cppcheck-suppress unreachableCode
  sigset_t only = Only(signal);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// Ends the launcher by signal, as its default would have: its caller sees
// the status it asked for.
[[noreturn]] void EndBy(int signal) {
  RaiseAtDefault(signal);
  _exit(128 + signal);
}

// Whether a continue came, taking it: only a real stop leaves one pending
// where SIGCONT is blocked, as the handlers and StopSelf have it.
bool TakeContinue() {
  sigset_t cont = Only(SIGCONT);
  struct timespec none = {0, 0};
  return sigtimedwait(&cont, nullptr, &none) == SIGCONT;
}

// The launcher went on after a stop: the shell wrote over the prompt
// meanwhile ("Stopped", then the job's command line on fg), so in the
// foreground it goes out again.
void AfterStop() {
  gOwner.stopped = gOwner.stopped + 1;
  if (!gOwner.ending && TarryInForeground(STDOUT_FILENO)) {
    TarryShowAgain();
  }
}

void OnEnd(int signal) {
  TarryHandBack();
  EndBy(signal);
}

// The terminal back first, then the stop as the caller would have had it;
// continued, or where the stop was discarded (an orphaned group is not
// stopped), the pause's settings go on again.
void OnStop(int signal) {
  int savedErrno = errno;
  TarryHandBack();
  RaiseAtDefault(signal);
  bool stopped = TakeContinue();
  sigaction(signal, &gOwner.onStop, nullptr);
  TarryResume();
  gOwner.handled = gOwner.handled + 1;
  if (stopped) {
    AfterStop();
  }
  errno = savedErrno;
}

// A signal the caller ignored stays ignored: nohup's SIGHUP, a background
// job's SIGINT.
void Catch(int signal, const struct sigaction& action) {
  struct sigaction* previous = &gOwner.previous[signal];
  if (sigaction(signal, &action, previous) != 0) {
    return;
  }
  if (previous->sa_handler == SIG_IGN) {
    sigaction(signal, previous, nullptr);
    return;
  }
  gOwner.caught[signal] = true;
}

// The pause's handlers, for every signal that stops the launcher or ends
// it. They block every signal while they run, and restart nothing: the
// pause's own waits look again after each.
void CatchForThePause() {
  if (gOwner.catching) {
    return;
  }
  gOwner.catching = true;
  Build();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  sigfillset(&action.sa_mask);
  action.sa_handler = OnStop;
  gOwner.onStop = action;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (IsStop(signal) || Ends(signal)) {
      action.sa_handler = IsStop(signal) ? OnStop : OnEnd;
      Catch(signal, action);
    }
  }
}

void ReleaseThePause() {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (gOwner.caught[signal]) {
      sigaction(signal, &gOwner.previous[signal], nullptr);
      gOwner.caught[signal] = false;
    }
  }
  gOwner.catching = false;
}

// Whether a background group with this mask would be stopped on changing
// the terminal: SIGTTOU neither blocked nor ignored.
bool StopsInTheBackground(const sigset_t& mask) {
  return sigismember(&mask, SIGTTOU) == 0 && !Ignored(SIGTTOU);
}

}  // namespace

// As TarryWaitForForeground; and where it had to wait and no handler saw
// the stop, the shell has written over the prompt meanwhile, so it goes out
// again.
int TarryComeToForeground(int fd) {
  // The count first: a stop and fg between the two looks is then seen by
  // its handler alone, and the prompt goes out once.
  sig_atomic_t seen = gOwner.stopped;
  bool away = !TarryInForeground(fd);
  int rc = TarryWaitForForeground(fd);
  if (away && TarryInForeground(fd) && seen == gOwner.stopped) {
    AfterStop();
  }
  return rc;
}

namespace {

// Returns with every signal blocked (the mask before in *previous), in the
// foreground, or where no wait for it is possible; tells whether in the
// foreground. Checked again once blocked: a stop and bg just after the wait
// would otherwise let settings go on from the background.
bool BlockInForeground(int fd, bool showAgain, sigset_t* previous) {
  sigset_t all;
  sigfillset(&all);
  for (;;) {
    int rc = showAgain ? TarryComeToForeground(fd) : TarryWaitForForeground(fd);
    sigprocmask(SIG_BLOCK, &all, previous);
    if (TarryInForeground(fd)) {
      return true;
    }
    if (rc != 0 || !StopsInTheBackground(*previous)) {
      return false;
    }
    sigprocmask(SIG_SETMASK, previous, nullptr);
  }
}

// Does nothing, so that exec, which resets a caught signal to its default,
// gives the command the terminal's stops as the caller had them.
void Dropped(int) {}

}  // namespace

void TarrySignalsBegin(void) {
  struct sigaction ignore;
  struct sigaction before;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  gOwner.pipeIgnored =
      sigaction(SIGPIPE, &ignore, &before) == 0 && before.sa_handler == SIG_IGN;
}

void TarryHoldForJob(void) {
  Build();
  if (!gOwner.held) {
    gOwner.held = true;
    struct sigaction fallback;
    memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(SIGCHLD, &fallback, &gOwner.childBefore);
    sigprocmask(SIG_BLOCK, &gOwner.job, &gOwner.caller);
    gOwner.taken = gOwner.job;
  }
}

void TarryChildSignals(pid_t launcher) {
  // exec keeps ignored signals ignored and resets caught ones, so only the
  // two the launcher changed for itself need their caller's disposition
  // (a caught SIGCHLD of the caller's comes to its default all the same).
  if (!gOwner.pipeIgnored) {
    SetDisposition(SIGPIPE, SIG_DFL);
  }
  sigaction(SIGCHLD, &gOwner.childBefore, nullptr);
  // Until the exec a stop is dropped: the launcher sits inside vfork and
  // could not follow it. The launcher has its own share, held.
  struct sigaction drop;
  memset(&drop, 0, sizeof drop);
  drop.sa_handler = Dropped;
  drop.sa_flags = SA_RESTART;
  for (int stop : kTerminalStops) {
    struct sigaction before;
    if (sigaction(stop, &drop, &before) == 0 && before.sa_handler == SIG_IGN) {
      sigaction(stop, &before, nullptr);
    }
  }
  // Killed by a signal it cannot catch (SIGKILL), the launcher leaves no
  // one to look after the command: it gets the hang-up it would get from a
  // closed terminal, unless the caller ignored that (nohup).
  if (!Ignored(SIGHUP) && prctl(PR_SET_PDEATHSIG, SIGHUP) == 0 &&
      getppid() != launcher) {
    kill(getpid(), SIGHUP);
  }
  sigprocmask(SIG_SETMASK, &gOwner.caller, nullptr);
}

int TarryNextJobEvent(pid_t child, bool* fromTerminal) {
  *fromTerminal = false;
  for (;;) {
    siginfo_t info;
    int signal = sigtimedwait(&gOwner.taken, &info, nullptr);
    if (signal < 0) {
      // EINTR: stopped by SIGSTOP and continued. The reports tell the rest.
      return 0;
    }
    if (signal == SIGCHLD) {
      return 0;
    }
    if (sigismember(&gOwner.caller, signal) == 1) {
      // Pending again, as the caller blocked it; the wait no longer takes
      // it.
      sigdelset(&gOwner.taken, signal);
      raise(signal);
      // cppcheck-suppress duplicateBreak
      continue;
    }
    // A stop is the launcher's share of a stop its child took (the child's
    // report follows) or ignored: it stops the launcher only through the
    // child.
    if (IsStop(signal)) {
      return 0;
    }
    if (!Ends(signal) || Ignored(signal)) {
      continue;
    }
    // From the terminal (Ctrl+C, Ctrl+\, a hang-up) the whole job has it
    // already.
    if (info.si_code > 0) {
      *fromTerminal = true;
      return signal;
    }
    // A signal sent to the launcher alone (kill PID, a supervisor) asks the
    // job to end: the command gets it too, unless it came from there.
    if (info.si_pid != child) {
      kill(child, signal);
    }
    return signal;
  }
}

bool TarryStopSelf(int signal) {
  sigset_t cont = Only(SIGCONT);
  sigset_t previous;
  // Held pending, the continue shows that there was a stop; one that came
  // before, with no stop, shows nothing.
  sigprocmask(SIG_BLOCK, &cont, &previous);
  TakeContinue();
  // This one stop stands for those that came with the child's.
  DropPendingStops();
  // Pending, not delivered: it is held.
  raise(signal);
  // cppcheck-suppress unreachableCode
  if (sigismember(&gOwner.caller, signal) == 0) {
    // Delivered as it is let through: the launcher stops here until it is
    // continued.
    sigset_t only = Only(signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    sigprocmask(SIG_BLOCK, &only, nullptr);
  }
  bool stopped = TakeContinue();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return stopped;
}

void TarryEndJob(int endSignal) {
  if (endSignal > 0) {
    EndBy(endSignal);
  }
  if (!gOwner.held) {
    return;
  }
  gOwner.held = false;
  sigaction(SIGCHLD, &gOwner.childBefore, nullptr);
  // A stop still pending came once the command had ended: a stop at the
  // pause, which the handlers take from here on.
  if (TarryOurTerminal(STDIN_FILENO)) {
    CatchForThePause();
  }
  sigprocmask(SIG_SETMASK, &gOwner.caller, nullptr);
}

int TarryBeginPause(int fd) {
  gOwner.ending = 0;
  sigset_t previous;
  bool foreground = BlockInForeground(fd, true, &previous);
  TarrySetPausing(true);
  CatchForThePause();
  // From the background the terminal is another job's: the pause's
  // settings go on once its read brings the launcher to the foreground
  // (TarryResume), or never, where no shell can.
  int rc = -1;
  errno = EIO;
  if (foreground) {
    rc = TarryApply();
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

// The user's settings back, with every signal blocked until the handlers
// are gone: a stop in between would otherwise apply the pause again.
int TarryEndPause(void) {
  gOwner.ending = 1;
  sigset_t previous;
  BlockInForeground(TarryPauseFd(), false, &previous);
  TarrySetPausing(false);
  int rc = TarryHandBack();
  ReleaseThePause();
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  return rc;
}

// A stop by SIGSTOP runs no handler, and a continue alone must change
// nothing: but a stop and continue end epoll_wait with EINTR (Linux), and a
// continue alone, which SIGCONT's default ignores, does not. So where the
// pause's settings are on, the key is waited for there, and an EINTR that
// no handler explains was such a stop.
ssize_t TarryReadKey(int fd, void* buffer) {
  if (!TarryPausing() || fd != TarryPauseFd()) {
    return TarryReadWaiting(fd, buffer, 1);
  }
  struct epoll_event event;
  memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  int watch = epoll_create1(EPOLL_CLOEXEC);
  if (watch >= 0 && epoll_ctl(watch, EPOLL_CTL_ADD, fd, &event) != 0) {
    close(watch);
    watch = -1;
  }
  ssize_t n;
  for (;;) {
    bool watched = watch >= 0 && TarryApplied();
    if (watched) {
      sig_atomic_t seen = gOwner.handled;
      if (epoll_wait(watch, &event, 1, -1) < 0) {
        if (errno != EINTR) {
          close(watch);
          watch = -1;
        } else if (seen == gOwner.handled) {
          TarryResume();
          AfterStop();
          // Continued in the background (bg, kill -CONT), it waits stopped
          // for fg, as after a stop its handlers saw, rather than watch the
          // shell's terminal until a key comes.
          if (!TarryInForeground(fd)) {
            TarryWaitForForeground(fd);
          }
        }
        continue;
      }
    }
    // Where the settings are not on (the pause began in the background),
    // the read stops the launcher until it is in the foreground.
    n = read(fd, buffer, 1);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
    if (errno == EAGAIN && !watched) {
      TarryWaitFor(fd, POLLIN);
    }
  }
  if (watch >= 0) {
    close(watch);
  }
  return n;
}
