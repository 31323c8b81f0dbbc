#ifndef ADD_ENTRY_READER_ENTRIES_AHEAD_H_
#define ADD_ENTRY_READER_ENTRIES_AHEAD_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reader/plain_entry.h"

namespace add_entry {

// Scans the entries of a table file in worker threads, ahead of the reader,
// so that the reader only has to look each one up.
//
// The file is cut into chunks. A worker reads a chunk on its own, guesses
// where the first entry in it starts (a '{' after a ',' or a '[') and
// scans the plain entries from there on, each starting where the one
// before it ends. A guess may be wrong; that costs nothing but time,
// because the reader takes a scan only for an entry that starts exactly
// where it finds one, and a scan depends on nothing but the bytes from its
// start.
//
// Memory stays flat: a worker that has scanned a chunk waits to hand it
// over while the chunk is further ahead of the reader than a few chunks,
// so that findings are kept for a bounded number of chunks. A thread that
// waits
// polls for a while before it sleeps, since a sleeping thread can take
// milliseconds to wake, and the other side is usually microseconds away.
class EntriesAhead {
 public:
  // `fd` is a regular file of `size` bytes, read with pread, so that its
  // offset is left to the reader. Starts up to `workers` threads; throws
  // std::system_error if not even one can be had.
  EntriesAhead(int fd, uint64_t size, int workers);
  // Stops the workers.
  ~EntriesAhead();

  EntriesAhead(const EntriesAhead&) = delete;
  EntriesAhead& operator=(const EntriesAhead&) = delete;

  // The plain entry that starts at table offset `offset`, if a worker found
  // one there: moves it to *entry, and what follows it to *separator.
  // Offsets must come in increasing order. Returns at once, with nothing
  // found, for an offset past `size`: the file grew.
  bool take(uint64_t offset, PlainEntry* entry, Separator* separator);
  // How many entries the reader has taken.
  uint64_t taken() const { return taken_; }

 private:
  // What a worker found of one entry, kept small: a chunk holds hundreds.
  // Sizes fit in 32 bits, since an entry and what follows it lie within
  // one chunk and its overhang.
  struct Found {
    uint64_t offset;
    uint32_t size, newlines, lineStart;
    uint32_t separatorSize, newlinesBefore, newlinesAfter, separatorLineStart;
    uint32_t text;  // Where the species and then the form are in `text`.
    uint8_t speciesSize, formSize;
    bool separatorKnown, female, shiny, lgpe;
  };
  // A chunk's entries, in the order of their offsets.
  struct Scanned {
    std::vector<Found> found;
    std::string text;  // The species and forms of all of them.
    void clear() {
      found.clear();
      text.clear();
    }
  };
  // Chunk i's scan goes to slot i % slots_.size(), once the reader is
  // past chunk i - slots_.size() and that chunk's scan has been put there.
  struct Chunk {
    std::atomic<uint64_t> done{UINT64_MAX};  // The chunk `scanned` is of.
    Scanned scanned;
    size_t next = 0;  // The first the reader has not passed.
  };

  void work();
  void scan(uint64_t index, char* buffer, Scanned* scanned);
  template <typename Ready>
  void await(Ready ready);
  void wakeSleepers();

  const int fd_;
  const uint64_t size_;
  std::vector<Chunk> slots_;
  std::atomic<uint64_t> nextChunk_{0};    // The next chunk a worker takes.
  std::atomic<uint64_t> readerChunk_{0};  // The chunk the reader is in.
  std::atomic<bool> stopping_{false};
  // The chunk whose scan the reader has seen done; the reader's alone.
  uint64_t readyChunk_ = UINT64_MAX;
  uint64_t taken_ = 0;  // The reader's alone.
  std::mutex mutex_;    // For sleeping and waking only.
  std::condition_variable wake_;
  std::atomic<int> sleepers_{0};
  std::vector<std::thread> workers_;
};

// Worker threads that scan the entries of a large table while the reader
// reads it, as many as the processors this process may run on allow (its
// affinity and its control group's CPU quota); nullptr for a small table,
// a machine of one processor, or where no thread can be started. `fd` is
// the table, a regular file of `size` bytes.
std::unique_ptr<EntriesAhead> startEntriesAhead(int fd, uint64_t size);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_ENTRIES_AHEAD_H_
