// Runs a command under ptrace and acts at one system call made by a thread
// other than its first one: the K-th call of system call NR that those
// threads make, counted together, either fails with an error number or
// has the process sent a signal, as kill sends it, while the calling
// thread waits at the call's entry.
//
// Usage: thread_fault NR K error=ERRNO|signal=SIGNO COMMAND [ARG...]
//
// Exits with the command's status, or 128 + the signal that ended it; with
// 125 when it cannot run it. The threads' calls may come in other numbers
// from one run to the next: where the environment names a file in
// THREAD_FAULT_REPORT, that file is created once the fault is made. strace
// counts a call's occurrences for each thread alone, so it cannot aim at one
// thread's calls where the first thread makes the same call; this can. x86-64
// only.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kMostThreads = 1024 };

struct Tracee {
  pid_t tid;
  int inCall;    // Between a call's entry and its exit.
  int failWith;  // An error number to return at the call's exit.
};

static struct Tracee tracees[kMostThreads];

static struct Tracee* tracee(pid_t tid) {
  for (int i = 0; i < kMostThreads; ++i) {
    if (tracees[i].tid == tid) return &tracees[i];
  }
  for (int i = 0; i < kMostThreads; ++i) {
    if (tracees[i].tid == 0) {
      tracees[i].tid = tid;
      return &tracees[i];
    }
  }
  fprintf(stderr, "thread_fault: too many threads\n");
  exit(125);
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: thread_fault NR K error=N|signal=N COMMAND...\n");
    return 125;
  }
  const long nr = atol(argv[1]);
  const long when = atol(argv[2]);
  int error = 0, sig = 0;
  if (strncmp(argv[3], "error=", 6) == 0) {
    error = atoi(argv[3] + 6);
  } else if (strncmp(argv[3], "signal=", 7) == 0) {
    sig = atoi(argv[3] + 7);
  } else {
    fprintf(stderr, "thread_fault: unknown action %s\n", argv[3]);
    return 125;
  }

  const pid_t child = fork();
  if (child < 0) return 125;
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, NULL, NULL);
    raise(SIGSTOP);
    execvp(argv[4], argv + 4);
    _exit(125);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return 125;
  ptrace(PTRACE_SETOPTIONS, child, NULL,
         (void*)(PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE |
                 PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL));
  ptrace(PTRACE_SYSCALL, child, NULL, NULL);

  long seen = 0;
  int result = 125;
  for (;;) {
    const pid_t tid = waitpid(-1, &status, __WALL);
    if (tid < 0) break;  // No tracee left.
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (tid == child) {
        result =
            WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      struct Tracee* gone = tracee(tid);
      memset(gone, 0, sizeof *gone);
      continue;
    }
    struct Tracee* t = tracee(tid);
    const int stop = WSTOPSIG(status);
    int deliver = 0;
    if (stop == (SIGTRAP | 0x80)) {
      struct user_regs_struct regs;
      ptrace(PTRACE_GETREGS, tid, NULL, &regs);
      t->inCall = !t->inCall;
      if (t->inCall && tid != child && (long)regs.orig_rax == nr &&
          ++seen == when) {
        if (const char* report = getenv("THREAD_FAULT_REPORT")) {
          fclose(fopen(report, "w"));
        }
        if (error != 0) {
          regs.orig_rax = (unsigned long long)-1;  // The call is skipped.
          ptrace(PTRACE_SETREGS, tid, NULL, &regs);
          t->failWith = error;
        } else {
          kill(child, sig);
        }
      } else if (!t->inCall && t->failWith != 0) {
        regs.rax = (unsigned long long)-t->failWith;
        ptrace(PTRACE_SETREGS, tid, NULL, &regs);
        t->failWith = 0;
      }
    } else if (status >> 16 != 0 || stop == SIGSTOP) {
      // A new thread's first stop, or an event: nothing to deliver.
    } else {
      deliver = stop;
    }
    ptrace(PTRACE_SYSCALL, tid, NULL, (void*)(long)deliver);
  }
  return result;
}
