/* Runs one program and writes what it used, measured on that program alone:
 *
 *   peak_run RESULT_FILE PROGRAM [ARG...]
 *
 * RESULT_FILE receives one line "<exit status> <peak RSS KiB> <user us>
 * <system us>"; the program's own exit status is passed on.
 *
 * Why a launcher of its own: a process's peak RSS includes the memory of
 * whatever it was forked or spawned from until its exec, so a contender
 * started straight from a large benchmark inherits the benchmark's peak.
 * This launcher is small (libc only), so the figure is the program's. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RESULT_FILE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 127;
  if (pid == 0) {
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0) return 127;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  FILE* out = fopen(argv[1], "w");
  if (!out) return 127;
  fprintf(out, "%d %ld %lld %lld\n", code, usage.ru_maxrss,
          (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec,
          (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec);
  fclose(out);
  return code;
}
