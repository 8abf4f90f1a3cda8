// The process entry on POSIX: records the arguments for GetCommandLineA,
// takes the launcher's signals, then runs the launcher's entry function.
#include "layer.h"

int TarryLauncherMain(int argc, char** argv, char** envp);

int main(int argc, char** argv, char** envp) {
  TarryRecordArguments(argc, argv);
  TarrySignalsBegin();
  return TarryLauncherMain(argc, argv, envp);
}
