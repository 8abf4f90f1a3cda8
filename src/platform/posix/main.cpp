// The process entry on POSIX: records the arguments for GetCommandLineA,
// then runs the launcher's entry function.
#include <signal.h>

#include "layer.h"

int TarryLauncherMain(int argc, char** argv, char** envp);

int main(int argc, char** argv, char** envp) {
  TarryRecordArguments(argc, argv);
  // A reader that went away must make a write fail, not end the launcher
  // before it can pass on the child's status.
  gTarryCallerSignals.pipeIgnored = signal(SIGPIPE, SIG_IGN) == SIG_IGN;
  // An ignored SIGCHLD, inherited from the caller, would have the kernel
  // reap the child and take its status with it. The child gets both back as
  // the caller gave them.
  gTarryCallerSignals.childIgnored = signal(SIGCHLD, SIG_DFL) == SIG_IGN;
  return TarryLauncherMain(argc, argv, envp);
}
