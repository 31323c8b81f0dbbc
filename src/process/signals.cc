#include "process/signals.h"

#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <system_error>
#include <utility>

namespace add_entry {

namespace {

// Every signal whose default action ends the process, but SIGKILL, which
// no handler can take, and SIGXFSZ, which is ignored, and the real-time
// signals, which have no names (see forEachEndingSignal). The faults among
// them (SIGSEGV, SIGBUS, ...) may be sent, or come from a crash.
constexpr int kNamedEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
    SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
    SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

// Calls `each` with every ending signal: the named ones, then the
// real-time signals that the C library leaves to programs.
template <typename Each>
void forEachEndingSignal(Each each) {
  for (int sig : kNamedEndingSignals) each(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) each(sig);
}

// Written only while the ending signals are held, read only by the handler.
char gCleanupPath[PATH_MAX];
volatile sig_atomic_t gHasCleanupPath = 0;

sigset_t endingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  forEachEndingSignal([&set](int sig) { sigaddset(&set, sig); });
  return set;
}

void removeTemporaryAndDie(int sig) {
  if (gHasCleanupPath) unlink(gCleanupPath);
  // The first process of a pid namespace (a container's) is not ended by
  // the default action of a signal it raises itself: it ends with the
  // status a shell gives a process that `sig` ended.
  if (getpid() == 1) _exit(128 + sig);
  // SA_RESETHAND has put back the default action, so the raised signal ends
  // the process the way `sig` would have, as soon as this handler returns.
  raise(sig);
}

}  // namespace

void installSignalCleanup() {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = removeTemporaryAndDie;
  action.sa_flags = SA_RESETHAND;
  sigfillset(&action.sa_mask);
  forEachEndingSignal([&action](int sig) {
    // A signal ignored from the start (nohup, a background job) stays so.
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      return;
    }
    sigaction(sig, &action, nullptr);
  });
  signal(SIGXFSZ, SIG_IGN);
}

void setSignalCleanupPath(const char* path) {
  gHasCleanupPath = 0;
  if (path == nullptr || strlen(path) >= sizeof(gCleanupPath)) return;
  memcpy(gCleanupPath, path, strlen(path) + 1);
  gHasCleanupPath = 1;
}

SignalHold::SignalHold() {
  sigset_t set = endingSignalSet();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

SignalHold::~SignalHold() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

std::thread startSignalBlockedThread(std::function<void()> work) {
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  std::thread thread;
  try {
    thread = std::thread(std::move(work));
  } catch (const std::system_error&) {
    // No thread to be had: the caller does the work itself.
  } catch (const std::bad_alloc&) {
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  return thread;
}

SignalBlockedTask::SignalBlockedTask(std::function<void()> work)
    : work_(std::move(work)) {
  thread_ = startSignalBlockedThread([this] { run(); });
}

SignalBlockedTask::~SignalBlockedTask() {
  if (thread_.joinable()) thread_.join();
}

void SignalBlockedTask::wait() {
  if (!done_) {
    done_ = true;
    if (thread_.joinable()) {
      thread_.join();
    } else {
      run();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
}

void SignalBlockedTask::run() {
  try {
    work_();
  } catch (...) {
    failure_ = std::current_exception();
  }
}

}  // namespace add_entry
