#include "reader/entries_ahead.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <system_error>

namespace add_entry {

namespace {

// Tables from this size on are scanned by worker threads too, at most
// this many.
constexpr uint64_t kLargeTable = uint64_t{4} << 20;
constexpr unsigned kMostWorkers = 4;

constexpr uint64_t kChunkSize = uint64_t{256} << 10;
// A scan may run on past its chunk by this much, for an entry that
// starts in the chunk and ends in the next one.
constexpr size_t kOverhang = size_t{16} << 10;
// How long a thread that waits polls before it sleeps.
constexpr std::chrono::microseconds kPollTime(4000);

// The most entries a chunk keeps, so that memory stays flat even for a
// table of tiny entries; the reader scans any others itself.
constexpr size_t kMostPerChunk = 4096;
static_assert(kKeptBytes < 256, "a kept number's size fits in a byte");

// The processors this process may run on: those it is bound to, and no more
// than the CPU quota of the control group at /sys/fs/cgroup (a container's
// own) allows. Threads that poll while they wait must not outnumber them.
unsigned usableProcessors() {
  unsigned count = std::thread::hardware_concurrency();
  cpu_set_t bound;
  if (sched_getaffinity(0, sizeof bound, &bound) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&bound));
  }
  // "QUOTA PERIOD" in microseconds, or "max PERIOD" for no quota.
  if (FILE* limit = fopen("/sys/fs/cgroup/cpu.max", "re")) {
    unsigned long quota = 0, period = 0;
    if (fscanf(limit, "%lu %lu", &quota, &period) == 2 && period > 0) {
      count = std::min<unsigned>(
          count, static_cast<unsigned>((quota + period - 1) / period));
    }
    fclose(limit);
  }
  return count;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first '{' in [from, limit) that may start an entry: the last byte
// before it, blanks aside, is ',' or '['. `buffer` is where the chunk
// starts.
const char* guessEntry(const char* buffer, const char* from,
                       const char* limit) {
  while (from < limit) {
    const char* brace = static_cast<const char*>(
        memchr(from, '{', static_cast<size_t>(limit - from)));
    if (brace == nullptr) return nullptr;
    const char* before = brace;
    while (before > buffer && isBlank(before[-1])) --before;
    if (before > buffer && (before[-1] == ',' || before[-1] == '[')) {
      return brace;
    }
    from = brace + 1;
  }
  return nullptr;
}

// Passes the blanks from p, counting the line ends among them.
const char* passBlanks(const char* p, const char* end, uint64_t* newlines,
                       const char** lineStart) {
  for (; p < end && isBlank(*p); ++p) {
    if (*p == '\n') {
      ++*newlines;
      *lineStart = p + 1;
    }
  }
  return p;
}

// Where the entry after the one that ends at `after` starts, if a ',' and
// nothing but blanks lie between them; sets *separator to what does.
const char* followingEntry(const char* after, const char* end,
                           Separator* separator) {
  Separator found;
  const char* lineStart = nullptr;
  const char* p = passBlanks(after, end, &found.newlinesBefore, &lineStart);
  if (p == end || *p != ',') return nullptr;
  p = passBlanks(p + 1, end, &found.newlinesAfter, &lineStart);
  if (p == end || *p != '{') return nullptr;
  found.known = true;
  found.size = static_cast<uint64_t>(p - after);
  if (lineStart != nullptr) {
    found.lineStart = static_cast<uint64_t>(lineStart - after);
  }
  *separator = found;
  return p;
}

}  // namespace

EntriesAhead::EntriesAhead(int fd, uint64_t size, int workers)
    : fd_(fd), size_(size), slots_(4 * static_cast<size_t>(workers)) {
  try {
    for (int i = 0; i < workers; ++i) {
      workers_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error&) {
    // Fewer threads than asked for will do; none will not.
    if (workers_.empty()) throw;
  }
}

EntriesAhead::~EntriesAhead() {
  stopping_ = true;
  { std::lock_guard<std::mutex> lock(mutex_); }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

template <typename Ready>
void EntriesAhead::await(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kPollTime;
  do {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return;
#if defined(__x86_64__)
      _mm_pause();
#endif
    }
  } while (std::chrono::steady_clock::now() < until);
  std::unique_lock<std::mutex> lock(mutex_);
  ++sleepers_;
  wake_.wait(lock, ready);
  --sleepers_;
}

void EntriesAhead::wakeSleepers() {
  if (sleepers_ == 0) return;
  {
    // A sleeper is either asleep or has yet to look at what changed.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  wake_.notify_all();
}

bool EntriesAhead::take(uint64_t offset, PlainEntry* entry,
                        Separator* separator) {
  // Past the size the workers were given, where a table that grew goes on,
  // no chunk will ever be scanned.
  if (offset >= size_) return false;
  const uint64_t index = offset / kChunkSize;
  Chunk& slot = slots_[index % slots_.size()];
  if (index != readyChunk_) {
    // Chunks before this one are done with: their slots are free again.
    readerChunk_ = index;
    wakeSleepers();
    await([&] { return slot.done == index; });
    readyChunk_ = index;
    slot.next = 0;
  }
  // No worker touches the slot until the reader has moved past it.
  const std::vector<Found>& all = slot.scanned.found;
  while (slot.next < all.size() && all[slot.next].offset < offset) {
    ++slot.next;
  }
  if (slot.next == all.size() || all[slot.next].offset != offset) {
    return false;
  }
  const Found& found = all[slot.next++];
  entry->size = found.size;
  entry->newlines = found.newlines;
  entry->lineStart = found.lineStart;
  const char* text = slot.scanned.text.data() + found.text;
  entry->fields.species.assign(text, found.speciesSize);
  entry->fields.form.assign(text + found.speciesSize, found.formSize);
  entry->fields.female = found.female;
  entry->fields.shiny = found.shiny;
  entry->fields.lgpe = found.lgpe;
  separator->known = found.separatorKnown;
  separator->size = found.separatorSize;
  separator->newlinesBefore = found.newlinesBefore;
  separator->newlinesAfter = found.newlinesAfter;
  separator->lineStart = found.separatorLineStart;
  ++taken_;
  return true;
}

void EntriesAhead::work() {
  // Without a buffer the worker still takes its chunks, and hands them
  // over with nothing found, so that the reader never waits for a chunk
  // no one scans.
  std::unique_ptr<char[]> buffer(
      new (std::nothrow) char[kChunkSize + kOverhang + kPlainScanOverread]());
  Scanned scanned;
  const uint64_t chunks = (size_ + kChunkSize - 1) / kChunkSize;
  const uint64_t slots = slots_.size();
  for (;;) {
    const uint64_t index = nextChunk_++;
    if (index >= chunks) return;
    scanned.clear();
    try {
      if (buffer != nullptr) scan(index, buffer.get(), &scanned);
    } catch (const std::bad_alloc&) {
      scanned.clear();  // The reader scans the chunk's entries itself.
    }
    Chunk& slot = slots_[index % slots];
    await([&] {
      return stopping_ || (index < readerChunk_ + slots &&
                           (index < slots || slot.done == index - slots));
    });
    if (stopping_) return;
    std::swap(slot.scanned, scanned);
    slot.done = index;
    wakeSleepers();
  }
}

void EntriesAhead::scan(uint64_t index, char* buffer, Scanned* scanned) {
  const uint64_t start = index * kChunkSize;
  const size_t want = static_cast<size_t>(
      std::min<uint64_t>(size_ - start, kChunkSize + kOverhang));
  size_t got = 0;
  while (got < want) {
    const ssize_t n =
        pread(fd_, buffer + got, want - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // The reader meets the error or the end itself.
    got += static_cast<size_t>(n);
  }
  const char* const end = buffer + got;
  const char* const limit = buffer + std::min<size_t>(got, kChunkSize);
  const char* p = guessEntry(buffer, buffer, limit);
  while (p != nullptr && p < limit && scanned->found.size() < kMostPerChunk) {
    PlainEntry entry;
    if (!scanPlainEntry(p, end, &entry)) {
      p = guessEntry(buffer, p + 1, limit);
      continue;
    }
    const char* after = p + entry.size;
    Separator separator;
    const char* following = followingEntry(after, end, &separator);
    Found found;
    found.offset = start + static_cast<uint64_t>(p - buffer);
    found.size = static_cast<uint32_t>(entry.size);
    found.newlines = static_cast<uint32_t>(entry.newlines);
    found.lineStart = static_cast<uint32_t>(entry.lineStart);
    found.separatorKnown = separator.known;
    found.separatorSize = static_cast<uint32_t>(separator.size);
    found.newlinesBefore = static_cast<uint32_t>(separator.newlinesBefore);
    found.newlinesAfter = static_cast<uint32_t>(separator.newlinesAfter);
    found.separatorLineStart = static_cast<uint32_t>(separator.lineStart);
    // Both are numbers of at most kKeptBytes bytes.
    found.text = static_cast<uint32_t>(scanned->text.size());
    found.speciesSize = static_cast<uint8_t>(entry.fields.species.size());
    found.formSize = static_cast<uint8_t>(entry.fields.form.size());
    scanned->text += entry.fields.species;
    scanned->text += entry.fields.form;
    found.female = entry.fields.female;
    found.shiny = entry.fields.shiny;
    found.lgpe = entry.fields.lgpe;
    scanned->found.push_back(found);
    p = following != nullptr ? following : guessEntry(buffer, after, limit);
  }
}

std::unique_ptr<EntriesAhead> startEntriesAhead(int fd, uint64_t size) {
  if (size < kLargeTable) return nullptr;
  const unsigned processors = usableProcessors();
  if (processors < 2) return nullptr;
  const int workers = static_cast<int>(std::min(processors - 1, kMostWorkers));
  try {
    return std::make_unique<EntriesAhead>(fd, size, workers);
  } catch (const std::system_error&) {
    return nullptr;  // No threads to be had: the reader scans alone.
  }
}

}  // namespace add_entry
