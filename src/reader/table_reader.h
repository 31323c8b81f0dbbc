#ifndef ADD_ENTRY_READER_TABLE_READER_H_
#define ADD_ENTRY_READER_TABLE_READER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "reader/byte_source.h"
#include "reader/byte_window.h"
#include "reader/chunk_reading.h"
#include "reader/place.h"

namespace add_entry {

struct ReadOptions {
  // Where the open lines of the entry list's gaps go, run by run; none
  // when nullptr.
  GapObserver* gaps = nullptr;
  // The source is read in blocks of this many bytes, a multiple of 4096,
  // into a buffer made for them: smaller for a read that ends soon, whose
  // buffer then costs fewer fresh pages.
  size_t blockSize = ByteWindow::kBlockSize;
};

// The deepest the reader nests lists and objects; deeper ones are refused.
constexpr size_t kMaxNesting = 20000;

// Reads a resource table, JSON5 text, from `source` and hands each place to
// `sink`. An entry is an object that is an element of a list and has a
// Metadata object with a numeric Species; the list that holds the entries
// is the entry list. Memory stays the same whatever the table's size.
//
// Returns true, with *summary filled in, for a well-formed table with one
// entry list whose elements are all entries, none inside another, and no
// object with a key twice. Otherwise returns false with *error set; places
// handed over before the fault stay handed over. A sink that has had enough
// ends the read at once: that returns true too, with *summary as it was.
bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error, const ReadOptions& options = ReadOptions());

// For a read in chunks, in parallel (parallel_read.h).

// The blocks a chunk's reader reads, smaller than the usual: its buffer
// then comes from the worker's heap rather than a mapping of its own,
// whose making and unmapping, with several threads running, costs more
// than a small table's chunk takes to read.
constexpr size_t kChunkBlockSize = size_t{64} << 10;

// Reads chunks of a table, one after another, with the same buffers.
class ChunkReader {
 public:
  // Once *abandoned is true, a read stops at the next entry: what it finds
  // is no longer wanted. nullptr for reads that always go on. The open runs
  // of the places' gaps are kept only when `keepRuns`, for a read in order
  // that has an observer to tell of them.
  explicit ChunkReader(PreadSource* source,
                       const std::atomic<bool>* abandoned = nullptr,
                       bool keepRuns = true);
  ~ChunkReader();
  ChunkReader(const ChunkReader&) = delete;
  ChunkReader& operator=(const ChunkReader&) = delete;

  // Reads the elements of an entry list from `start`, as if between two of
  // them, handing nothing on: returns true when it has read at least one
  // and stopped at the first element that starts at `stopAt` or later, or
  // that follows `mostPlaces` places, with *reading filled in. Returns
  // false where it cannot tell (a fault, the list's end, a start that is no
  // element's): the chunk is then read in order, by the read that joins
  // the chunks, which also reads on from where a read stopped early.
  bool read(const ElementStart& start, uint64_t stopAt, size_t mostPlaces,
            ChunkReading* reading);

 private:
  struct State;
  PreadSource* source_;
  std::unique_ptr<State> state_;
};

// Takes over what chunk reads found, for the read in order.
class ChunkJoin {
 public:
  virtual ~ChunkJoin() = default;
  // Asked at each element of the entry list, with the offset where it
  // starts: the reading of a chunk that started there, or nullptr. The
  // reading is the join's until the next call, to change as it takes it.
  virtual ChunkReading* readingAt(uint64_t offset) = 0;
};

// readTable() on `source`, which it also seeks: at each element of the
// entry list it asks `join` for a chunk's reading from there, hands over
// its places (telling options.gaps of their open runs first) and goes on
// after them. What the sink and the observer are told, the summary and any
// error are those of readTable() on the same bytes.
bool readTableJoined(PreadSource* source, ChunkJoin* join, PlaceSink* sink,
                     TableSummary* summary, TableError* error,
                     const ReadOptions& options = ReadOptions());

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_TABLE_READER_H_
