#include "reader/parallel_read.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "reader/byte_source.h"
#include "reader/table_reader.h"

namespace add_entry {

namespace {

// How far before a chunk's start a guess looks for the ',' before an
// element, and how far into the chunk for the element.
constexpr size_t kLookBack = 512;
constexpr size_t kLookAhead = size_t{64} << 10;

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<size_t>(CPU_COUNT(&set));
}

// How many places in a chunk are tried as its first element.
constexpr size_t kGuesses = 16;

// Guesses where the first element of the entry list that starts in
// [from, to) may be: each '{' that is the first thing on its line, with a
// ',' as the last thing before it (blanks and line ends aside), the least
// indented first (an entry's '{' is indented less than those inside it),
// then in the table's order. A guess may be wrong (inside a string or a
// comment, or in another list): the join takes a chunk's reading only
// where the read in order meets its start.
std::vector<ElementStart> guessStarts(int fd, uint64_t from, uint64_t to) {
  const uint64_t begin = from > kLookBack ? from - kLookBack : 0;
  to = std::min<uint64_t>(to, from + kLookAhead);
  std::string bytes(static_cast<size_t>(to - begin), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = pread(fd, &bytes[got], bytes.size() - got,
                            static_cast<off_t>(begin + got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  std::vector<std::pair<size_t, ElementStart>> found;  // By indentation.
  for (size_t at = static_cast<size_t>(from - begin); at < bytes.size(); ++at) {
    if (bytes[at] != '\n') continue;
    size_t first = at + 1;
    while (first < bytes.size() &&
           (bytes[first] == ' ' || bytes[first] == '\t'))
      ++first;
    if (first >= bytes.size() || bytes[first] != '{') continue;
    size_t before = at;
    while (before > 0 && blank(bytes[before - 1])) --before;
    if (before == 0 || bytes[before - 1] != ',') continue;
    ElementStart start;
    start.offset = begin + first;
    start.line = 1;
    start.lineStart = begin + at + 1;
    found.emplace_back(first - at - 1, start);
    if (found.size() == kGuesses) break;
  }
  std::stable_sort(
      found.begin(), found.end(),
      [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<ElementStart> starts;
  starts.reserve(found.size());
  for (const auto& [indent, start] : found) starts.push_back(start);
  return starts;
}

// The chunk reads, on workers, and what the read in order takes of them.
class ChunkReads : public ChunkJoin {
 public:
  ChunkReads(int fd, uint64_t size, const ParallelOptions& options,
             size_t workers)
      : fd_(fd),
        size_(size),
        chunkSize_(options.chunkSize),
        chunks_((size + options.chunkSize - 1) / options.chunkSize),
        slots_(workers + 4) {
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // Fewer workers, or none: the read in order does the rest.
      }
    }
    if (threads_.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
  }

  ~ChunkReads() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  ChunkReads(const ChunkReads&) = delete;
  ChunkReads& operator=(const ChunkReads&) = delete;

  const ChunkReading* readingAt(uint64_t offset) override {
    const uint64_t chunk = offset / chunkSize_;
    std::unique_lock<std::mutex> lock(mutex_);
    // The chunks the read has gone past are given back.
    if (chunk > joined_) {
      joined_ = std::min(chunk, chunks_);
      room_.notify_all();
    }
    if (chunk == 0 || chunk >= chunks_ || (stopped_ && !claimed(chunk))) {
      return nullptr;
    }
    Slot& slot = slots_[chunk % slots_.size()];
    done_.wait(lock, [&] { return slot.chunk == chunk && slot.done; });
    if (!slot.usable || slot.start.offset != offset) return nullptr;
    ++taken_;
    return &slot.reading;
  }

 private:
  // Chunk k is read into slot k % slots_.size(); a slot takes a new chunk
  // only once the read in order has gone past its last one and no worker
  // is still at it.
  struct Slot {
    uint64_t chunk = UINT64_MAX;
    bool busy = false;  // A worker is reading `chunk` into it.
    bool done = false;
    bool usable = false;
    ElementStart start;
    ChunkReading reading;
  };

  bool claimed(uint64_t chunk) const { return chunk < next_; }

 public:
  // How many chunks were read on workers, and taken.
  ParallelStats stats() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {claimed_, taken_};
  }

 private:
  void work() {
    PreadSource source(fd_, size_ + 1);
    // Swapped with the slot's at each chunk, so that the places' room goes
    // round rather than being made anew.
    ChunkReading reading;
    for (;;) {
      uint64_t chunk;
      Slot* slot;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] {
          // Chunks the read in order has gone past are not worth reading.
          next_ = std::max(next_, joined_);
          return stopped_ || next_ >= chunks_ ||
                 (next_ < joined_ + slots_.size() &&
                  !slots_[next_ % slots_.size()].busy);
        });
        if (stopped_ || next_ >= chunks_) return;
        chunk = next_++;
        slot = &slots_[chunk % slots_.size()];
        slot->chunk = chunk;
        slot->busy = true;
        slot->done = false;
        ++claimed_;
      }
      const uint64_t from = chunk * chunkSize_;
      const uint64_t to = std::min(from + chunkSize_, size_);
      ElementStart start;
      bool usable = false;
      try {
        // A wrong guess most often fails at its first element; one that
        // read some is the table's own fault, for the read in order.
        for (const ElementStart& guess : guessStarts(fd_, from, to)) {
          reading.clear();
          start = guess;
          usable = readChunk(&source, start, to, &reading);
          if (usable || !reading.places.empty()) break;
        }
      } catch (const std::bad_alloc&) {
        // The read in order reads this chunk, and meets what is short.
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slot->usable = usable;
        slot->start = start;
        std::swap(slot->reading, reading);
        slot->busy = false;
        slot->done = true;
      }
      done_.notify_all();
      room_.notify_all();
    }
  }

  const int fd_;
  const uint64_t size_;
  const uint64_t chunkSize_;
  const uint64_t chunks_;
  std::mutex mutex_;
  std::condition_variable room_;  // For the workers: a slot is free.
  std::condition_variable done_;  // For the read in order: a chunk is read.
  std::vector<Slot> slots_;
  uint64_t next_ = 1;    // The next chunk to claim: the first is the read
                         // in order's own.
  uint64_t joined_ = 0;  // Chunks below this were given back.
  bool stopped_ = false;
  uint64_t claimed_ = 0;
  uint64_t taken_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

bool readTableInParallel(int fd, uint64_t size, PlaceSink* sink,
                         TableSummary* summary, TableError* error,
                         const ReadOptions& read,
                         const ParallelOptions& options, ParallelStats* stats) {
  PreadSource source(fd, size + 1);
  const size_t workers = std::min<size_t>(
      options.workers != 0 ? options.workers : usableCpus(), 8);
  if (size < options.smallest || workers < 2 || size <= options.chunkSize) {
    return readTable(&source, sink, summary, error, read);
  }
  ChunkReads reads(fd, size, options, workers);
  const bool wellFormed =
      readTableJoined(&source, &reads, sink, summary, error, read);
  if (stats != nullptr) *stats = reads.stats();
  return wellFormed;
}

}  // namespace add_entry
