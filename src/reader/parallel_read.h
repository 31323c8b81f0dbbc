#ifndef ADD_ENTRY_READER_PARALLEL_READ_H_
#define ADD_ENTRY_READER_PARALLEL_READ_H_

#include <cstddef>
#include <cstdint>

#include "reader/place.h"
#include "reader/table_reader.h"

namespace add_entry {

struct ParallelOptions {
  // The table is cut into chunks of this many bytes; each but the first
  // is read on a worker thread from the first line in it that looks like
  // the start of an entry. 0 for a size by the table's: a 32nd of it,
  // between 64 and 256 KiB, and less (down to 8 KiB) for a table whose
  // entries, counted in 8 KiB at five places once the workers start, are
  // so short that such a chunk would hold more than mostPlaces of them.
  uint64_t chunkSize = 0;
  // How many workers: 0 for about as many as the CPUs this process may run
  // on (one in eight is left to the read in order), and one for every
  // 512 KiB of the table at most; never more than mostWorkers, nor than
  // there are chunks after the first. With fewer than two, one thread
  // reads it all.
  size_t workers = 0;
  // Each worker adds a few hundred KiB to the peak memory, which must stay
  // under 8 MiB whatever the table (docs/benchmarks.md has the peaks).
  size_t mostWorkers = 14;
  // A table smaller than this is read by one thread: starting threads
  // would cost about what they save; past it they save more.
  uint64_t smallest = uint64_t{2} << 20;
  // The workers start only once the read in order has gone this many
  // bytes into the table: for a read that often ends early.
  uint64_t startAfter = 0;
  // A chunk's read keeps at most this many places, and the read in order
  // reads on itself from where such a read stopped, so that the chunks
  // held stay small however small the entries are. A 256 KiB chunk of
  // entries of 20-odd lines holds about 430.
  size_t mostPlaces = 512;
};

// How many chunks a parallel read had read on workers, how many of those
// the read in order took, and how many of the reads stopped at mostPlaces
// places, before the chunk's end.
struct ParallelStats {
  uint64_t chunks = 0;
  uint64_t taken = 0;
  uint64_t cutShort = 0;
};

// Reads the regular file `fd`, of `size` bytes when opened, no further
// than a byte past that, with the one grammar of readTable() on several
// threads, and hands each place to `sink` in the table's order. The
// places, what read.gaps is told, *summary and *error are byte for byte
// those of readTable() on the same bytes: a chunk's reading is taken only
// when the read in order reaches an element exactly where that chunk's
// read started, and every other stretch, a fault included, is read in
// order. Workers wait on a condition variable, never poll, and hold at
// most eight chunks more than there are workers.
bool readTableInParallel(int fd, uint64_t size, PlaceSink* sink,
                         TableSummary* summary, TableError* error,
                         const ReadOptions& read = ReadOptions(),
                         const ParallelOptions& options = ParallelOptions(),
                         ParallelStats* stats = nullptr);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_PARALLEL_READ_H_
