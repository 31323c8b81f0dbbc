#ifndef ADD_ENTRY_TABLE_LINE_COPIER_H_
#define ADD_ENTRY_TABLE_LINE_COPIER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "process/files.h"
#include "table/writeback.h"

namespace add_entry {

// The largest block the table is copied in.
constexpr size_t kCopyBlockSize = size_t{1} << 20;

// Counts the newlines in [begin, end).
uint64_t countNewlines(const char* begin, const char* end);

// Writes the output from its start, and keeps the disk's writeback of it in
// step (Writeback). Every call that can fail returns false and sets *err to a
// message naming the output and the system's reason.
class OutputWriter {
 public:
  // `fd` stays the caller's, and open while the writer lives.
  explicit OutputWriter(int fd) : fd_(fd), writeback_(fd) {}
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  int fd() const { return fd_; }
  // Bytes written so far.
  uint64_t written() const { return written_; }
  bool write(const char* data, size_t size, std::string* err);
  // Counts `size` more bytes that another call put into the output, such
  // as a copy in the kernel.
  bool wrote(uint64_t size, std::string* err);
  // Starts the writeback of everything written so far: for a pause.
  void flush() { writeback_.flush(); }
  // Ends the writeback, which then no longer uses the output, and fails
  // with the write error it met, if it met one.
  bool finish(std::string* err);

 private:
  bool writebackHeld(std::string* err);

  const int fd_;
  uint64_t written_ = 0;
  Writeback writeback_;
};

// Copies the table into the output around an inserted text: lines 1 to n+1,
// then the text, then the rest. Lines end at "\n"; a "\r" is an ordinary
// byte of its line. Every line written ends in exactly one "\n": a last line
// without one gets one.
//
// The table is read from its start, never more than a byte past the size it
// had when it was opened, so that a table that grew or shrank meanwhile shows
// as changed. The output is written through an OutputWriter.
//
// Every call that can fail returns false and sets *err to a message naming
// the file and the system's reason; after a failure the copier is only to be
// destroyed.
class LineCopier {
 public:
  // `tableFd`, a regular file of `tableSize` bytes, and `outFd`, empty, stay
  // the caller's and open while the copier lives. The table is copied in
  // blocks of at most `blockSize` bytes, a small table in smaller ones.
  // Throws std::bad_alloc when the buffer cannot be had.
  LineCopier(int tableFd, uint64_t tableSize, int outFd, size_t blockSize);
  LineCopier(const LineCopier&) = delete;
  LineCopier& operator=(const LineCopier&) = delete;

  // Copies lines 1 to n+1 of the table (counting from 1). Fails, saying how
  // many lines the table has, when it has fewer.
  bool copyHead(uint32_t n, std::string* err);

  // Writes `text` as it is.
  bool writeText(std::string_view text, std::string* err);

  // Copies the rest of the table, up to and including its last line.
  bool copyTail(std::string* err);

  // Ends the writeback, which then no longer uses the output, and fails
  // with the write error it met, if it met one. Call before the output is
  // synced.
  bool finish(std::string* err);

 private:
  // Allocates the output's blocks for the table's size where the file
  // system can and the disk has room; otherwise leaves none allocated.
  void allocateCopy();
  // Reads the next block of the table, of at most `most` bytes, into the
  // empty buffer; at the end of the table sets tableEnded_ and leaves the
  // buffer empty.
  bool fillBuffer(std::string* err, size_t most = SIZE_MAX);
  // Writes the table bytes in the buffer and leaves it empty.
  bool writeBuffered(std::string* err);
  // The same, copying the bytes in the kernel, from the table's pages into
  // the output's, where copiesInKernel().
  bool moveBuffered(std::string* err);
  // Whether the head's blocks are copied in the kernel and only counted
  // here: in the table's first few megabytes, where the file systems allow
  // it. Through the buffer a block is copied twice, and the buffer's pages
  // fault as they are first used, while a long head is copied faster
  // through the buffer (docs/benchmarks.md).
  bool copiesInKernel() const {
    return kernelCopy_ && tableRead_ < kKernelCopyMost;
  }
  static constexpr uint64_t kKernelCopyMost = uint64_t{4} << 20;
  // The blocks counted meanwhile, small so that their pages stay the same.
  static constexpr size_t kCountedBlock = size_t{64} << 10;
  // Writes table bytes, keeping track of whether a line is left open.
  bool writeTableBytes(const char* data, size_t size, std::string* err);
  // Moves the rest of the table into the output through a pipe, and sets
  // *moved; leaves *moved false where the table cannot be spliced from.
  bool spliceRest(bool* moved, std::string* err);
  // Moves up to `wanted` bytes of the table through `pipe` into the output,
  // and sets *got to how many it took from the table: 0 at its end. Sets
  // *unspliceable where the table cannot be spliced from.
  bool spliceBlock(const int pipe[2], size_t wanted, size_t* got,
                   bool* unspliceable, std::string* err);
  // How much of `wanted` a read of the table may ask for: up to one byte
  // past its size at the start, so that growth shows and ends the copy.
  size_t readLimit(size_t wanted) const;
  // Fails with the "changed" message unless exactly the table's size at
  // the start has been read.
  bool tableWhole(std::string* err) const;

  const int tableFd_;
  const uint64_t tableSize_;
  OutputWriter out_;
  // Table bytes read so far.
  uint64_t tableRead_ = 0;

  // Table bytes read but not yet written: buffer_[begin_, end_).
  size_t blockSize_;
  // The most the next read into the buffer takes: reads start small and
  // grow fourfold up to blockSize_, as a head of a few lines needs a page
  // of the buffer, and a whole block read into it at once would cost a
  // page fault a page.
  size_t readStep_ = size_t{16} << 10;
  PageBuffer buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool tableEnded_ = false;

  // The table bytes written so far end inside a line.
  bool lineOpen_ = false;
  // Cleared once a copy in the kernel fails: the rest goes through the
  // buffer.
  bool kernelCopy_ = true;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_LINE_COPIER_H_
