/* The least a launcher can do, as the benchmark's reference: start argv[1]
 * (a path, no search) with the rest as its arguments by vfork and execv,
 * wait for it, write the prompt, read one byte and exit with the child's
 * status. No bracket syntax, no terminal modes, no signal care. */
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
  static const char prompt[] = "Press the any key...\n";
  int status = 0;
  char key;
  pid_t pid;
  if (argc < 2) {
    return 255;
  }
  pid = vfork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    return 255;
  }
  (void)!write(1, prompt, sizeof prompt - 1);
  (void)!read(0, &key, 1);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
