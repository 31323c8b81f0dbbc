#ifndef ADD_ENTRY_READER_TABLE_READER_H_
#define ADD_ENTRY_READER_TABLE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/place.h"

namespace add_entry {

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
};

// Reads an open file descriptor from where its offset is.
class FileSource : public ByteSource {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string* err) override;

 private:
  int fd_;
};

// Reads a regular file with pread from its start, leaving the file's own
// offset to others.
class PreadSource : public ByteSource {
 public:
  explicit PreadSource(int fd) : fd_(fd) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string* err) override;

 private:
  int fd_;
  uint64_t offset_ = 0;
};

struct ReadOptions {
  // A line (counting from 1) whose place in the gaps of the entry list is
  // wanted; see Gap. 0 for none.
  uint64_t probeLine = 0;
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
// handed over before the fault stay handed over.
bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error, const ReadOptions& options = ReadOptions());

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_TABLE_READER_H_
