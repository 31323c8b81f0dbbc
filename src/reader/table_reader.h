#ifndef ADD_ENTRY_READER_TABLE_READER_H_
#define ADD_ENTRY_READER_TABLE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/byte_source.h"
#include "reader/place.h"

namespace add_entry {

struct ReadOptions {
  // Where the open lines of the entry list's gaps go, run by run; none
  // when nullptr.
  GapObserver* gaps = nullptr;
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

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_TABLE_READER_H_
