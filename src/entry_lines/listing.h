#ifndef ADD_ENTRY_ENTRY_LINES_LISTING_H_
#define ADD_ENTRY_ENTRY_LINES_LISTING_H_

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "entry_lines/rows.h"
#include "reader/table_reader.h"

namespace add_entry {

// The exit status of a listing by species in which no answer keeps the
// entries in order of species: the listing is whole, but its last row has
// no answer.
constexpr int kNoAnswerInOrder = 3;

// Runs entry-lines with the command-line arguments `args` (without the
// program's name): prints the listing of the table to `out`, or the reason
// it could not be made to `err`. Returns the exit status: 0 for a
// well-formed table, 1 for one that is not or cannot be read, 2 for a usage
// error, kNoAnswerInOrder as it says. `outFd`, where it is not -1, is the
// descriptor that `out` writes to: a long listing then goes to it from its
// temporary file directly.
int runEntryLines(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err, int outFd = -1);

}  // namespace add_entry

#endif  // ADD_ENTRY_ENTRY_LINES_LISTING_H_
