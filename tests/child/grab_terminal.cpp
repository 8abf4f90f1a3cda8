// A child that takes the terminal on standard input for a group of its own
// the moment it starts, before anything else, as a fast interactive program
// does, then ends with the status given as its one argument. Linked
// statically, so that it gets there within microseconds of its start.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  setpgid(0, 0);
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(0, getpgrp());
  return argc > 1 ? atoi(argv[1]) : 0;
}
