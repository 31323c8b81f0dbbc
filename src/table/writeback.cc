#include "table/writeback.h"

#include <errno.h>
#include <fcntl.h>

#include <algorithm>

#include "process/signals.h"

namespace add_entry {

Writeback::Writeback(int fd, SyncRange syncRange)
    : fd_(fd), syncRange_(syncRange) {}

Writeback::~Writeback() { stop(); }

void Writeback::written(uint64_t bytes) {
  latest_ = bytes;
  if (stopped_ || bytes - stepped_ < step_) return;
  if (bytes >= kThreadFrom) {
    step_ = std::min(2 * step_, kLargestStep);
    if (!threadTried_) {
      threadTried_ = true;
      startThread();
    }
  }
  hand(bytes);
}

void Writeback::flush() {
  if (stopped_ || latest_ == stepped_) return;
  hand(latest_);
}

void Writeback::hand(uint64_t bytes) {
  stepped_ = bytes;
  if (!thread_.joinable()) {
    // Here the writer waits for nothing: waiting for the disk would hold
    // the writing to its pace.
    step(bytes, false);
    return;
  }
  {
    MutexLock lock(&mutex_);
    written_ = bytes;
  }
  wake_.notify_one();
}

void Writeback::startThread() {
  // Without a thread the writer does the work.
  thread_ = startSignalBlockedThread([this] { run(); });
}

void Writeback::stop() {
  if (stopped_) return;
  stopped_ = true;
  if (!thread_.joinable()) return;
  {
    MutexLock lock(&mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Writeback::run() {
  MutexLock lock(&mutex_);
  for (;;) {
    while (!stopping_ && written_ <= flushed_) lock.wait(&wake_);
    if (stopping_) return;
    const uint64_t upTo = written_;
    lock.unlock();
    step(upTo, true);
    lock.lock();
  }
}

void Writeback::step(uint64_t upTo, bool mayWait) {
  // Starting the writeback can fail only for what stops it from starting;
  // the data's fate is told by the waits and the writer's fsync.
  if (syncRange_(fd_, static_cast<off_t>(flushed_),
                 static_cast<off_t>(upTo - flushed_),
                 SYNC_FILE_RANGE_WRITE) != 0) {
    note(errno);
  }
  // What was handed to the disk before has had a step's time to reach it:
  // the thread can afford to wait for it, and then drop it.
  if (mayWait && upTo >= kThreadFrom && dropped_ < flushed_) {
    const off_t start = static_cast<off_t>(dropped_);
    const off_t size = static_cast<off_t>(flushed_ - dropped_);
    // A write error found here is told to this call alone: the fsync will
    // not see it again.
    if (syncRange_(fd_, start, size,
                   SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                       SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      note(errno);
    } else if (failure() == 0) {
      // Only a hint: whether it is taken changes nothing of the data.
      posix_fadvise(fd_, start, size, POSIX_FADV_DONTNEED);
    }
    dropped_ = flushed_;
  }
  flushed_ = upTo;
}

void Writeback::note(int error) {
  // A file that cannot take these calls tells nothing of its data.
  if (error == EINVAL || error == ESPIPE || error == ENOSYS) return;
  int none = 0;
  failure_.compare_exchange_strong(none, error);
}

}  // namespace add_entry
