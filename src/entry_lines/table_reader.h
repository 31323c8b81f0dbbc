#ifndef ADD_ENTRY_ENTRY_LINES_TABLE_READER_H_
#define ADD_ENTRY_ENTRY_LINES_TABLE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace add_entry {

class EntriesAhead;

// Where the reader takes the table's bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `capacity` bytes into `buffer` and sets *size to how many;
  // 0 means the table has ended. Fewer bytes than asked for are fine: a
  // token may be split across any number of reads. On failure returns false
  // with *err set to the system's reason.
  virtual bool read(char* buffer, size_t capacity, size_t* size,
                    std::string* err) = 0;
  // Passes over the next `count` bytes, or all that are left. This one
  // reads them; a source that can seek does better.
  virtual bool skip(uint64_t count, std::string* err);
};

// Reads an open file descriptor, and skips with lseek where it can seek.
class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string* err) override;
  bool skip(uint64_t count, std::string* err) override;

 private:
  int fd_;
};

// One place where add-entry can put a new entry: after the table's header
// (the place before the first entry) or after an entry. Lines count from 1,
// as add-entry counts them: a line ends at "\n".
struct Place {
  bool header = false;  // The place before the first entry.
  // The lines of the header or of the entry. An entry's lines start right
  // after the place before it, so a blank line in front of it is its own.
  uint64_t firstLine = 0;
  // The line that holds the separator after the header or the entry: the
  // entry list's '[', the ',' after the entry, or, for a last entry with no
  // ',' after it, its closing '}'. A new entry goes right after this line.
  uint64_t lastLine = 0;
  // False for a last entry that has no ',' after it.
  bool hasComma = true;
  // Only white space and comments that end on the same line follow the
  // separator on its line, so a new line can start after it.
  bool lineEndsAfterSeparator = true;

  // The entry's fields; empty for the header. Numbers are kept as written,
  // cut to a few dozen bytes.
  std::string species;
  std::string form;     // Empty unless the entry has a Form other than 0.
  bool female = false;  // Gender: "Female".
  bool shiny = false;   // Shiny: true.
  bool lgpe = false;    // An Animations list without a "camp" element.
};

// Takes the places as the reader finds them, in the table's order.
class PlaceSink {
 public:
  virtual ~PlaceSink() = default;
  // Returns false with *err set to stop the read.
  virtual bool take(const Place& place, std::string* err) = 0;
};

struct TableSummary {
  uint64_t entries = 0;
  uint64_t lines = 0;  // A last line without "\n" counts.
};

// Why a table was not read as well-formed.
struct TableError {
  // True when the text itself is at fault, at `line` and `column` (both
  // counting from 1, the column in bytes). False when the bytes could not
  // be read or the sink refused a place; `message` is then the reason.
  bool inText = false;
  uint64_t line = 0;
  uint64_t column = 0;
  std::string message;  // For the text: "expected ..., found ...".
};

struct ReadOptions {
  // When given, it scans the same bytes in worker threads, and the reader
  // takes the entries it found rather than scanning them again.
  EntriesAhead* ahead = nullptr;
  // False reads every entry byte by byte, the careful way, which the quick
  // scan of plain entries must agree with; for tests.
  bool quickEntries = true;
};

// Reads a resource table, JSON5 text, from `source` and hands each place to
// `sink`. An entry is an object that is an element of a list and has a
// Metadata object with a numeric Species; the list that holds the entries
// is the entry list. Memory stays the same whatever the table's size.
//
// Returns true, with *summary filled in, for a well-formed table with one
// entry list whose elements are all entries, none inside another. Otherwise
// returns false with *error set; places handed over before the fault stay
// handed over.
bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error, const ReadOptions& options = ReadOptions());

}  // namespace add_entry

#endif  // ADD_ENTRY_ENTRY_LINES_TABLE_READER_H_
