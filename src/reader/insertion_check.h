#ifndef ADD_ENTRY_READER_INSERTION_CHECK_H_
#define ADD_ENTRY_READER_INSERTION_CHECK_H_

#include <cstddef>
#include <cstdint>

#include "reader/byte_source.h"
#include "reader/byte_window.h"
#include "reader/parallel_read.h"
#include "reader/place.h"
#include "reader/table_reader.h"

namespace add_entry {

// Where a new entry put after one line of a table lands. Lines count from 1.
struct Insertion {
  enum Verdict {
    kBetweenEntries,   // In a gap of the entry list: the table stays whole.
    kInHeader,         // Before the entry list (or on the line of its '[').
    kInsideEntry,      // Inside `subject`.
    kInsideComment,    // In a comment between two elements of the entry list.
    kSeparatorGoesOn,  // After the ',' of `subject`, whose line goes on.
    kNoComma,          // After `subject`, the last entry, which has no ','.
    kAfterList,        // After the entry list's last element and gap.
    kPastEnd,          // The table has fewer lines; it has `lines`.
    kUnchecked,        // The reader could not tell; `error` says why.
  };
  Verdict verdict = kUnchecked;
  Place subject;
  // The open lines nearest to the line on each side, 0 where there is none,
  // and the places whose gaps hold them: a new entry put after such a line
  // follows that place.
  uint64_t openBefore = 0;
  Place beforePlace;
  bool beforeIsPrevious = false;  // beforePlace is the place before subject.
  uint64_t openAfter = 0;
  Place afterPlace;
  uint64_t lines = 0;  // For kPastEnd.
  Place lastPlace;     // For kAfterList and kPastEnd: the list's last place.
  TableError error;    // For kUnchecked.
};

// Reads the table from `source` as far as it takes to tell where a new
// entry put after line `line` lands, and the open lines nearest to it.
// Reading stops there, so a fault further on goes unnoticed. A table the
// reader cannot read up to that line, or in which it finds no entry list,
// gives kUnchecked.
void checkInsertion(ByteSource* source, uint64_t line, Insertion* insertion);

// The same on the regular file `fd`, of `size` bytes when opened, read in
// parallel (readTableInParallel) and no further than a byte past that; the
// read in order reads blocks of `blockSize` bytes (ReadOptions::blockSize).
void checkInsertion(int fd, uint64_t size, uint64_t line, Insertion* insertion,
                    const ParallelOptions& parallel = ParallelOptions(),
                    size_t blockSize = ByteWindow::kBlockSize);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_INSERTION_CHECK_H_
