#include "reader/parallel_read.h"

#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "process/files.h"
#include "process/mutex.h"
#include "process/signals.h"
#include "reader/byte_source.h"
#include "reader/table_reader.h"

namespace add_entry {

namespace {

// How far before a chunk's start a guess looks for the ',' before an
// element, and how far into the chunk for the element.
constexpr size_t kLookBack = 512;
constexpr size_t kLookAhead = size_t{64} << 10;
// The first read of a guess, and the bytes it leaves for the next read
// when it stops short: a line whose indentation runs past it is looked at
// again with more bytes.
constexpr size_t kFirstLook = size_t{4} << 10;
constexpr size_t kLineStartRoom = 256;

size_t usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<size_t>(CPU_COUNT(&set));
}

// A worker a CPU, but for one CPU in eight, which the read in order needs
// for itself. And a worker for every 512 KiB of the table at most: the
// read in order starts each, which a worker that reads little does not pay
// back. Both were measured on 2 to 15 CPUs (docs/benchmarks.md).
uint64_t defaultWorkers(uint64_t size) {
  const uint64_t cpus = usableCpus();
  return std::min(cpus - cpus / 8, size / (uint64_t{512} << 10));
}

// Small tables in small chunks, so that each worker has several, and
// large ones in large, so that fewer chunks cost fewer guesses and handings
// over.
uint64_t defaultChunkSize(uint64_t size) {
  return std::clamp(size / 32, uint64_t{64} << 10, uint64_t{256} << 10);
}

// Whether the line after the "\n" at bytes[at] may start an element of the
// entry list: a '{' is the first thing on it, and a ',' the last thing
// before it (blanks and line ends aside). Sets *first to where the '{' is.
bool mayStartElement(std::string_view bytes, size_t at, size_t* first) {
  size_t p = at + 1;
  while (p < bytes.size() && (bytes[p] == ' ' || bytes[p] == '\t')) ++p;
  if (p >= bytes.size() || bytes[p] != '{') return false;
  size_t before = at;
  while (before > 0 &&
         (bytes[before - 1] == ' ' || bytes[before - 1] == '\t' ||
          bytes[before - 1] == '\r' || bytes[before - 1] == '\n')) {
    --before;
  }
  if (before == 0 || bytes[before - 1] != ',') return false;
  *first = p;
  return true;
}

// How many elements of the entry list `bytes` may hold: the lines that may
// start one (mayStartElement) of the least indentation among them, as
// those inside an entry are indented more.
uint64_t elementsIn(std::string_view bytes) {
  size_t least = SIZE_MAX;
  uint64_t elements = 0;
  for (size_t at = bytes.find('\n'); at != bytes.npos;
       at = bytes.find('\n', at + 1)) {
    size_t first;
    if (!mayStartElement(bytes, at, &first)) continue;
    const size_t indent = first - at - 1;
    if (indent < least) elements = 0;
    least = std::min(least, indent);
    if (indent == least) ++elements;
  }
  return elements;
}

// The chunk size for a table read in parallel: defaultChunkSize(), or less
// for a table whose entries are so short that a chunk would hold more than
// `mostPlaces`. A chunk's read stops there, and the read in order reads the
// rest of the chunk itself, so that chunks too large for their entries
// leave the workers little to do. The entries are counted in 8 KiB at five
// places, from the table's start to its end, and the middle count decides:
// chunks fitted to a few short entries at the start would make the rest
// of the table slow to read.
uint64_t chunkSizeFor(int fd, uint64_t size, size_t mostPlaces) {
  const uint64_t chunk = defaultChunkSize(size);
  constexpr size_t kSample = size_t{8} << 10;
  constexpr size_t kSamples = 5;
  char sample[kSample];
  uint64_t counts[kSamples];
  for (size_t i = 0; i < kSamples; ++i) {
    const uint64_t at =
        size > kSample ? (size - kSample) / (kSamples - 1) * i : 0;
    const ssize_t got = preadRetrying(fd, sample, sizeof sample, at);
    // Unread, it is for the read to say why.
    if (got <= 0) return chunk;
    counts[i] = elementsIn(std::string_view(sample, static_cast<size_t>(got))) *
                kSample / static_cast<uint64_t>(got);
  }
  std::sort(counts, counts + kSamples);
  const uint64_t perChunk = counts[kSamples / 2] * chunk / kSample;
  if (perChunk <= mostPlaces) return chunk;
  // Room for three quarters of mostPlaces, in whole pages.
  const uint64_t fitted = chunk * (mostPlaces - mostPlaces / 4) / perChunk;
  return std::max(uint64_t{8} << 10, fitted & ~uint64_t{4095});
}

// How many places in a chunk are tried as its first element, at most; the
// guesses read more of the chunk only while they have fewer than
// kEnoughGuesses, as the first is most often right.
constexpr size_t kGuesses = 16;
constexpr size_t kEnoughGuesses = 4;

// Guesses where the first element of the entry list that starts in
// [from, to) may be: each '{' that is the first thing on its line, with a
// ',' as the last thing before it (blanks and line ends aside), the least
// indented first (an entry's '{' is indented less than those inside it),
// then in the table's order. A guess may be wrong (inside a string or a
// comment, or in another list): the join takes a chunk's reading only
// where the read in order meets its start.
std::vector<ElementStart> guessStarts(PreadSource* source, uint64_t from,
                                      uint64_t to) {
  const uint64_t begin = from > kLookBack ? from - kLookBack : 0;
  to = std::min<uint64_t>(to, from + kLookAhead);
  // Read a little at first, and more only while too few are found: most
  // elements are far shorter than the look-ahead.
  std::string bytes;
  size_t wanted = std::min<size_t>(kFirstLook, static_cast<size_t>(to - begin));
  size_t at = static_cast<size_t>(from - begin);
  std::vector<std::pair<size_t, ElementStart>> found;  // By indentation.
  source->seek(begin);
  for (;;) {
    size_t got = bytes.size();
    bytes.resize(wanted);
    // Bytes that cannot be read only mean fewer guesses.
    std::string reason;
    for (size_t n = 1; got < bytes.size() && n > 0; got += n) {
      if (!source->read(&bytes[got], bytes.size() - got, &n, &reason)) break;
    }
    bytes.resize(got);
    const bool last = got < wanted || begin + got >= to;
    // A line is looked at once its indentation and first byte are read.
    const size_t scanEnd = last ? bytes.size() : bytes.size() - kLineStartRoom;
    for (; at < scanEnd && found.size() < kGuesses; ++at) {
      size_t first;
      if (bytes[at] != '\n' || !mayStartElement(bytes, at, &first)) continue;
      ElementStart start;
      start.offset = begin + first;
      start.line = 1;
      start.lineStart = begin + at + 1;
      found.emplace_back(first - at - 1, start);
    }
    if (last || found.size() >= kEnoughGuesses) break;
    wanted = std::min<size_t>(wanted * 4, static_cast<size_t>(to - begin));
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
  // Keeps the open runs of the chunks' gaps when `keepRuns`, for a read in
  // order that tells an observer of them.
  ChunkReads(int fd, uint64_t size, const ParallelOptions& options,
             size_t workers, bool keepRuns)
      : fd_(fd),
        size_(size),
        chunkSize_(options.chunkSize),
        workers_(workers),
        keepRuns_(keepRuns),
        startAfter_(options.startAfter),
        mostPlaces_(options.mostPlaces),
        // Room for eight chunks more than there are workers: with four, the
        // workers waited for room more often, and each costs a chunk's
        // places (about 75 KiB).
        slots_(workers + 8) {
    if (startAfter_ == 0) startWorkers();
  }

  void startWorkers() {
    started_ = true;
    // Fitted only now: a read that ends before its workers start, as the
    // line check of an answer near the start does, reads no samples.
    if (chunkSize_ == 0) chunkSize_ = chunkSizeFor(fd_, size_, mostPlaces_);
    chunks_ = (size_ + chunkSize_ - 1) / chunkSize_;
    // Fewer workers, or none, where no more can be had: the read in order
    // does the rest.
    threads_.reserve(workers_);  // So that keeping a thread cannot throw.
    for (size_t i = 0; i < workers_; ++i) {
      {
        MutexLock lock(&mutex_);
        ++live_;
      }
      // Born with every signal held back, so that a signal reaches the
      // thread that can hold it while the output is renamed.
      std::thread thread = startSignalBlockedThread([this] { work(); });
      if (!thread.joinable()) {
        retire();
        break;
      }
      threads_.push_back(std::move(thread));
    }
  }

  ~ChunkReads() override {
    // The read in order is done: the chunks the workers are at are not
    // wanted, and they stop at their next entry rather than at the chunk's
    // end, which the line check at a table's middle waits for less.
    abandoned_ = true;
    {
      MutexLock lock(&mutex_);
      stopped_ = true;
    }
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  ChunkReads(const ChunkReads&) = delete;
  ChunkReads& operator=(const ChunkReads&) = delete;

  // How many chunks were read on workers, taken, and cut short.
  ParallelStats stats() {
    MutexLock lock(&mutex_);
    return {claimed_, taken_, cutShort_};
  }

  ChunkReading* readingAt(uint64_t offset) override {
    if (!started_) {
      // Up to there the read in order goes alone.
      if (offset < startAfter_) return nullptr;
      startWorkers();
    }
    const uint64_t chunk = offset / chunkSize_;
    // Once the read in order is past where a chunk's read starts, or knows
    // there is none to take, the rest of that chunk is its own: asked at
    // every element, it then answers without the lock.
    if (chunk == settled_) return nullptr;
    MutexLock lock(&mutex_);
    // The chunks the read has gone past are given back.
    if (chunk > joined_) joined_ = std::min(chunk, chunks_);
    const bool wanted = chunk != 0 && chunk < chunks_;
    // Waking a thread costs the read in order about as much as taking a
    // chunk's places: it wakes one waiting worker only once several slots
    // are free, or when it is about to wait for a chunk no worker has, and
    // the workers wake each other for the rest.
    if (idle_ > 0 && (claimable() >= kWakeBatch ||
                      (wanted && !claimed(chunk) && !stopped_))) {
      lock.unlock();
      room_.notify_one();
      lock.lock();
    }
    if (!wanted || (stopped_ && !claimed(chunk))) {
      settled_ = chunk;
      return nullptr;
    }
    Slot& slot = slots_[chunk % slots_.size()];
    awaited_ = chunk;
    while (!(slot.chunk == chunk && slot.done) &&
           !(stopped_ && !claimed(chunk))) {
      lock.wait(&done_);
    }
    awaited_ = kNone;
    if (slot.chunk != chunk || !slot.usable || slot.start.offset < offset) {
      settled_ = chunk;
      return nullptr;
    }
    if (slot.start.offset != offset) return nullptr;  // Not there yet.
    settled_ = chunk;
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

  bool claimed(uint64_t chunk) const REQUIRES(mutex_) { return chunk < next_; }
  // How many chunks have a slot free for them, about.
  uint64_t claimable() const REQUIRES(mutex_) {
    const uint64_t from = std::max(next_, joined_);
    const uint64_t end = std::min<uint64_t>(joined_ + slots_.size(), chunks_);
    return end > from ? end - from : 0;
  }

  // A worker that cannot go on, or never started: once none is left, the
  // read in order reads every chunk not yet claimed itself.
  void retire() {
    {
      MutexLock lock(&mutex_);
      if (--live_ == 0) stopped_ = true;
    }
    done_.notify_one();
  }

  void work() {
    PreadSource source(fd_, size_ + 1);
    std::unique_ptr<ChunkReader> made;
    try {
      made = std::make_unique<ChunkReader>(&source, &abandoned_, keepRuns_);
    } catch (const std::bad_alloc&) {
      retire();
      return;
    }
    // Swapped with the slot's at each chunk, so that the places' room goes
    // round rather than being made anew.
    ChunkReading reading;
    uint64_t chunk;
    Slot* slot;
    while (claimChunk(&chunk, &slot)) {
      const uint64_t from = chunk * chunkSize_;
      const uint64_t to = std::min(from + chunkSize_, size_);
      ElementStart start;
      const bool usable =
          readChunk(&source, made.get(), from, to, &start, &reading);
      handIn(chunk, slot, usable, start, to, &reading);
    }
  }

  // Waits for a chunk to read and a slot to read it into, and claims both;
  // false once there are none left or the read is stopped.
  bool claimChunk(uint64_t* chunk, Slot** slot) {
    bool wake;
    {
      MutexLock lock(&mutex_);
      ++idle_;
      for (;;) {
        // Chunks the read in order has gone past are not worth reading.
        next_ = std::max(next_, joined_);
        if (stopped_ || next_ >= chunks_ ||
            (next_ < joined_ + slots_.size() &&
             !slots_[next_ % slots_.size()].busy)) {
          break;
        }
        lock.wait(&room_);
      }
      --idle_;
      if (stopped_ || next_ >= chunks_) return false;
      *chunk = next_++;
      *slot = &slots_[*chunk % slots_.size()];
      (*slot)->chunk = *chunk;
      (*slot)->busy = true;
      (*slot)->done = false;
      ++claimed_;
      wake = idle_ > 0 && claimable() > 0;
    }
    // Another chunk is there to read: a waiting worker reads it.
    if (wake) room_.notify_one();
    return true;
  }

  // Reads the chunk of the table's bytes [from, to) into *reading from the
  // first guessed start that works, set in *start; whether the reading is
  // usable.
  bool readChunk(PreadSource* source, ChunkReader* reader, uint64_t from,
                 uint64_t to, ElementStart* start, ChunkReading* reading) {
    try {
      // A wrong guess most often fails at its first element; one that
      // read some is the table's own fault, for the read in order.
      for (const ElementStart& guess : guessStarts(source, from, to)) {
        reading->clear();
        *start = guess;
        const bool usable = reader->read(*start, to, mostPlaces_, reading);
        if (usable || !reading->places.empty()) return usable;
      }
    } catch (const std::bad_alloc&) {
      // The read in order reads this chunk, and meets what is short.
    }
    return false;
  }

  // Hands the reading of `chunk`, which ends at `to`, in to its slot, and
  // wakes whoever waits for it or for the slot.
  void handIn(uint64_t chunk, Slot* slot, bool usable,
              const ElementStart& start, uint64_t to, ChunkReading* reading) {
    bool awaited, idle;
    {
      MutexLock lock(&mutex_);
      if (usable && reading->next.offset < to) ++cutShort_;
      slot->usable = usable;
      slot->start = start;
      std::swap(slot->reading, *reading);
      slot->busy = false;
      slot->done = true;
      awaited = awaited_ == chunk;
      // A worker may wait for this slot, to read the next chunk to claim
      // in it.
      idle = idle_ > 0 && next_ % slots_.size() == chunk % slots_.size() &&
             claimable() > 0;
    }
    if (awaited) done_.notify_one();
    if (idle) room_.notify_one();
  }

  const int fd_;
  const uint64_t size_;
  // 0 until the workers start, for a size then fitted to the entries.
  uint64_t chunkSize_;
  uint64_t chunks_ = 0;
  const size_t workers_;
  const bool keepRuns_;
  const uint64_t startAfter_;
  const size_t mostPlaces_;
  bool started_ = false;  // Only the read in order's thread starts them.
  Mutex mutex_;
  std::condition_variable room_;  // For the workers: a slot is free.
  std::condition_variable done_;  // For the read in order: a chunk is read.
  // A slot's fields are the mutex's but for its reading, which is the
  // worker's while the slot is busy, and then the read in order's until
  // it goes past the slot's chunk.
  std::vector<Slot> slots_ GUARDED_BY(mutex_);
  // The next chunk to claim: the first is the read in order's own.
  uint64_t next_ GUARDED_BY(mutex_) = 1;
  uint64_t joined_ GUARDED_BY(mutex_) = 0;  // Chunks below were given back.
  // The chunk the read in order waits for, if any.
  static constexpr uint64_t kNone = UINT64_MAX;
  uint64_t awaited_ GUARDED_BY(mutex_) = kNone;
  uint64_t settled_ = kNone;            // The read in order's own.
  size_t idle_ GUARDED_BY(mutex_) = 0;  // Workers waiting for room.
  size_t live_ GUARDED_BY(mutex_) = 0;  // Workers started, not retired.
  // Waking a thread costs the waker dearly in a virtual machine, where
  // wake-ups a chunk took a large share of the read in order's time: the
  // workers are woken a batch at a time.
  static constexpr uint64_t kWakeBatch = 8;
  bool stopped_ GUARDED_BY(mutex_) = false;
  std::atomic<bool> abandoned_{false};
  uint64_t claimed_ GUARDED_BY(mutex_) = 0;
  uint64_t taken_ GUARDED_BY(mutex_) = 0;
  uint64_t cutShort_ GUARDED_BY(mutex_) = 0;
  std::vector<std::thread> threads_;
};

}  // namespace

bool readTableInParallel(int fd, uint64_t size, PlaceSink* sink,
                         TableSummary* summary, TableError* error,
                         const ReadOptions& read,
                         const ParallelOptions& options, ParallelStats* stats) {
  PreadSource source(fd, size + 1);
  const uint64_t chunkSize =
      options.chunkSize != 0 ? options.chunkSize : defaultChunkSize(size);
  // The first chunk is the read in order's own.
  const uint64_t chunks = (size + chunkSize - 1) / chunkSize;
  const size_t workers = static_cast<size_t>(std::min<uint64_t>(
      {options.workers != 0 ? options.workers : defaultWorkers(size),
       uint64_t{options.mostWorkers}, chunks > 0 ? chunks - 1 : 0}));
  if (size < options.smallest || workers < 2) {
    return readTable(&source, sink, summary, error, read);
  }
  ChunkReads reads(fd, size, options, workers, read.gaps != nullptr);
  const bool wellFormed =
      readTableJoined(&source, &reads, sink, summary, error, read);
  if (stats != nullptr) *stats = reads.stats();
  return wellFormed;
}

}  // namespace add_entry
