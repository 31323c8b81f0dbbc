#ifndef ADD_ENTRY_READER_READ_END_H_
#define ADD_ENTRY_READER_READ_END_H_

#include <cstdint>
#include <string>

#include "reader/place.h"

namespace add_entry {

// What ends a read before the table's end: the first fault of the text, a
// sink that cannot go on, or a read that has what it wants. The lexer and
// the grammar unwind at once whichever it is; the first one counts. A
// fault or a failure is told in the TableError given.
class ReadEnd {
 public:
  explicit ReadEnd(TableError* error) : error_(error) {}

  // A fault of the text at `line` and `column` (from 1, the column in
  // bytes): "expected EXPECTED, found FOUND". Returns false, for the
  // caller to return.
  bool fault(uint64_t line, uint64_t column, const std::string& expected,
             const std::string& found);
  // The read cannot go on, for `reason`; returns false.
  bool fail(const std::string& reason);
  // The read has what it wants, and ends without a fault; returns false.
  bool finish();

  bool ended() const { return how_ != kNotEnded; }
  // Ended by finish(), not by a fault or a failure.
  bool finished() const { return how_ == kFinished; }
  // For a new read.
  void clear() { how_ = kNotEnded; }

 private:
  enum How { kNotEnded, kFault, kFailure, kFinished };
  TableError* error_;
  How how_ = kNotEnded;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_READ_END_H_
