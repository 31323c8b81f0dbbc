#ifndef ADD_ENTRY_TESTING_SMALL_CHUNKS_H_
#define ADD_ENTRY_TESTING_SMALL_CHUNKS_H_

#include <cstddef>
#include <cstdint>

#include "reader/parallel_read.h"

namespace add_entry {

// Options that read even a small table in parallel, in chunks of
// `chunkSize` bytes on `workers` workers: for the tests that hold a read
// in chunks to the read in order.
inline ParallelOptions smallChunks(uint64_t chunkSize, size_t workers = 3) {
  ParallelOptions options;
  options.chunkSize = chunkSize;
  options.workers = workers;
  options.smallest = 0;
  return options;
}

}  // namespace add_entry

#endif  // ADD_ENTRY_TESTING_SMALL_CHUNKS_H_
