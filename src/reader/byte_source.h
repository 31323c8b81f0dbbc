#ifndef ADD_ENTRY_READER_BYTE_SOURCE_H_
#define ADD_ENTRY_READER_BYTE_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <string>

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

// Reads a regular file with pread from its start, or from where seek()
// puts it, leaving the file's own offset to others; no further than the
// offset `end`, so that a table read no further than a byte past the size
// it had when opened cannot keep a read going by growing.
//
// A read often wants only a few bytes where it starts: add-entry's check
// of an answer near the table's start, and the parallel read's after each
// jump. So at the start, after seek(), and again past the offset that
// slowDownAt() gives, reads start at kFirstStep bytes and grow fourfold
// with each read up to what the caller asks for; a whole block read at
// once into a buffer not yet used would cost a page fault a page.
class PreadSource : public ByteSource {
 public:
  static constexpr size_t kFirstStep = size_t{4} << 10;

  explicit PreadSource(int fd, uint64_t end = UINT64_MAX)
      : fd_(fd), end_(end) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string* err) override;
  void seek(uint64_t offset) {
    offset_ = offset;
    step_ = kFirstStep;
    slowDownAt_ = UINT64_MAX;
  }
  void slowDownAt(uint64_t offset) { slowDownAt_ = offset; }

 private:
  int fd_;
  uint64_t end_;
  uint64_t offset_ = 0;
  size_t step_ = kFirstStep;  // The most the next read takes.
  uint64_t slowDownAt_ = UINT64_MAX;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_BYTE_SOURCE_H_
