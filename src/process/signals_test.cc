/*
 * Checks with real threads that SignalBlockedTask runs its work off the caller's thread with
 * signals held, passes exceptions on through wait(), and joins when destroyed.
 */
#include "process/signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace add_entry {
namespace {

TEST(SignalBlockedTask, RunsOnASignalBlockedThreadAndHandsOnWhatItThrew) {
  const std::thread::id caller = std::this_thread::get_id();
  std::thread::id ranOn;
  bool heldInterrupt = false;
  SignalBlockedTask task([&] {
    ranOn = std::this_thread::get_id();
    sigset_t held;
    // With no new set given, this only reads the working thread's mask.
    pthread_sigmask(SIG_SETMASK, nullptr, &held);
    heldInterrupt = sigismember(&held, SIGINT) == 1;
  });
  // The join in here makes the task's writes to the captured locals safe to read below.
  task.wait();
  EXPECT_NE(caller, ranOn);
  EXPECT_TRUE(heldInterrupt);
  // The caller's own signals are as they were.
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_EQ(0, sigismember(&mine, SIGINT));

  SignalBlockedTask failing(
      [] { throw std::runtime_error("the copy failed"); });
  try {
    failing.wait();
    ADD_FAILURE() << "wait() did not throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("the copy failed", e.what());
  }
}

TEST(SignalBlockedTask, ADestroyedTaskHasEnded) {
  std::atomic<bool> ended{false};
  {
    // Nothing calls wait(), so only the destructor's join can make `ended` true in time; the sleep
    // would expose a missing one.
    SignalBlockedTask task([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace add_entry
