#ifndef ADD_ENTRY_PROCESS_SIGNALS_H_
#define ADD_ENTRY_PROCESS_SIGNALS_H_

#include <signal.h>

#include <exception>
#include <functional>
#include <thread>

namespace add_entry {

// Makes every signal whose default action ends the process (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGALRM, the real-time
// signals, SIGSEGV and the other faults, ...; SIGKILL aside) remove the
// temporary output file (see setSignalCleanupPath) and then end the process
// by the same signal; one that is ignored already is left ignored. Also
// ignores SIGXFSZ, so that a file size limit shows up as a write error that
// is reported rather than a kill. Call once, from main, before any file is
// opened.
void installSignalCleanup();

// Names the file the signal handler removes; nullptr names none. The path is
// copied. Call with the ending signals held (SignalHold), so that the handler
// never sees a half-written name.
void setSignalCleanupPath(const char* path);

// Holds back the signals that installSignalCleanup handles for as long as it
// lives; any that arrived meanwhile are delivered when it is destroyed.
class SignalHold {
 public:
  SignalHold();
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  sigset_t saved_;
};

// Starts `work` on a thread that is born holding back every signal, so that
// signals go on reaching the threads that can take them. Returns a thread
// that is not joinable where none can be started.
std::thread startSignalBlockedThread(std::function<void()> work);

// Runs `work` on a signal-blocked thread (startSignalBlockedThread) while the
// caller goes on; where no thread can be started, wait() runs it. The
// destructor waits for the thread too, so that a caller that throws meanwhile
// leaves none behind.
class SignalBlockedTask {
 public:
  explicit SignalBlockedTask(std::function<void()> work);
  ~SignalBlockedTask();
  SignalBlockedTask(const SignalBlockedTask&) = delete;
  SignalBlockedTask& operator=(const SignalBlockedTask&) = delete;

  // Waits for the work to end, and throws again what it threw.
  void wait();

 private:
  void run();

  std::function<void()> work_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_SIGNALS_H_
