#ifndef ADD_ENTRY_TABLE_WRITEBACK_H_
#define ADD_ENTRY_TABLE_WRITEBACK_H_

#include <fcntl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>

#include "process/mutex.h"

namespace add_entry {

// Keeps the disk's writeback of a file that is written from start to end in
// step with the writing. Left to the kernel, the whole file would be written
// back only at the fsync, and held in memory until then.
//
// Every step it starts the writeback of what is new. Up to kThreadFrom
// bytes the steps are kFirstStep long, so that a small file is nearly all
// on disk by the time of its fsync, which with steps that doubled waited
// for the last megabyte. Up to there the writer's own calls do this; from
// there the steps grow to kLargestStep, and a thread of its own does it, so
// that the writer never waits for it, and it also drops from the page cache,
// where nothing will read it again, what the disk already has. The thread
// holds back every signal, so that signals reach the writer's thread as
// before. Where no thread can be started, the writer's calls go on starting
// the writeback, but neither wait for the disk nor drop anything: a page is
// dropped only once the disk is known to have it.
//
// Durability is the business of the writer's fsync. Write errors are
// partly this object's: a wait for the disk that reports one tells it to
// no later call, fsync included, so every error met here is kept for the
// writer to ask for (failure()).
class Writeback {
 public:
  // The call that hands a range of the file to the disk's writeback, and
  // waits for it: sync_file_range, or a fake of it in a test.
  using SyncRange = int (*)(int fd, off64_t offset, off64_t size,
                            unsigned int flags);

  explicit Writeback(int fd, SyncRange syncRange = sync_file_range);
  // Stops the thread.
  ~Writeback();
  Writeback(const Writeback&) = delete;
  Writeback& operator=(const Writeback&) = delete;

  static constexpr uint64_t kFirstStep = uint64_t{256} << 10;
  static constexpr uint64_t kLargestStep = uint64_t{8} << 20;
  static constexpr uint64_t kThreadFrom = uint64_t{8} << 20;

  // The file's first `bytes` bytes are written.
  void written(uint64_t bytes);

  // Starts the writeback of everything written so far, whatever the step:
  // for a pause in the writing, such as the questions after the head.
  void flush();

  // The system's error number of the first write error met, or 0. Once
  // there is one the file's data cannot be trusted.
  int failure() const { return failure_.load(); }

  // Stops the thread, which stops using the file; after this the file may be
  // closed. Calls to written() after it do nothing.
  void stop();

 private:
  // Hands the first `bytes` bytes to the disk's writeback, through the
  // thread if there is one.
  void hand(uint64_t bytes);
  // Leaves thread_ not joinable where no thread can be started.
  void startThread();
  void run();
  // Starts the writeback of [flushed_, upTo); from kThreadFrom on, drops what
  // lies before, waiting for the disk first if `mayWait`.
  void step(uint64_t upTo, bool mayWait);
  // Keeps `error`, from a call that failed, unless one is kept already.
  void note(int error);

  const int fd_;
  const SyncRange syncRange_;
  // Only the writer's thread uses these.
  uint64_t step_ = kFirstStep;
  uint64_t stepped_ = 0;  // Where the last step was taken.
  uint64_t latest_ = 0;   // What written() was last told.
  bool threadTried_ = false;
  bool stopped_ = false;
  std::thread thread_;

  Mutex mutex_;
  std::condition_variable wake_;
  uint64_t written_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;

  // Used by the thread alone, or by the writer's thread where there is none.
  uint64_t flushed_ = 0;  // Handed to the disk's writeback so far.
  uint64_t dropped_ = 0;  // Dropped from the cache.
  std::atomic<int> failure_{0};
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_WRITEBACK_H_
