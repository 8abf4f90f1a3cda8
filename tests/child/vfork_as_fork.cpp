// Preloaded into the launcher by a test: its vfork is a plain fork, as
// valgrind and QEMU's user-mode emulator run one, so the child has a copy
// of the launcher's memory and nothing it stores there comes back.
#include <sys/types.h>
#include <unistd.h>

extern "C" pid_t vfork() noexcept { return fork(); }
