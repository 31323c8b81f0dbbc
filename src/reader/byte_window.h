#ifndef ADD_ENTRY_READER_BYTE_WINDOW_H_
#define ADD_ENTRY_READER_BYTE_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "process/files.h"
#include "reader/byte_source.h"

namespace add_entry {

// A table's bytes as the lexer sees them: read from a source a block at a
// time into one buffer, so that memory stays flat, and classified 64 bytes
// at a time into bit masks, one per kind of byte the lexer skips or stops
// at. Positions are indices into the buffer: the bytes from pos() to end()
// are read and not yet taken, and zero bytes follow end(), so that a
// window of 64 bytes can always be loaded.
class ByteWindow {
 public:
  // Blocks of 256 KiB: large enough that reading costs little beside the
  // scanning, small enough that memory stays flat.
  static constexpr size_t kBlockSize = size_t{256} << 10;

  // The classes of 64 bytes, a bit a byte.
  struct Masks {
    uint64_t blank;    // ' ', '\t', '\r' and '\n'.
    uint64_t newline;  // '\n'.
    uint64_t stop;     // '"', '\\', '\n', '\r', and every byte past end().
  };

  // Reads `source` in blocks of `blockSize` bytes, a multiple of 4096.
  // Throws std::bad_alloc when memory runs out.
  ByteWindow(ByteSource* source, size_t blockSize = kBlockSize);
  ByteWindow(const ByteWindow&) = delete;
  ByteWindow& operator=(const ByteWindow&) = delete;

  size_t pos() const { return pos_; }
  void setPos(size_t pos) { pos_ = pos; }
  void skip(size_t count) { pos_ += count; }
  size_t end() const { return end_; }
  // No byte follows end(): the table, or what could be read of it, ended.
  bool ended() const { return ended_; }
  char at(size_t index) const { return buffer_[index]; }
  unsigned char byteAt(size_t index) const {
    return static_cast<unsigned char>(buffer_[index]);
  }
  const char* data() const { return buffer_.get(); }
  // The table offset of position `index`.
  uint64_t offsetOf(size_t index) const { return base_ + index; }

  // Makes at least `want` bytes ready from pos(), unless the table ends
  // first; positions may move, so any held across a call are stale.
  bool fill(size_t want);
  // The byte at pos(), or -1 at the end of the table.
  int peek() {
    if (pos_ < end_ || fill(1)) return byteAt(pos_);
    return -1;
  }
  // The byte `ahead` places after pos(), or -1; ahead < 8.
  int peekAhead(size_t ahead) {
    if (fill(ahead + 1)) return byteAt(pos_ + ahead);
    return -1;
  }
  // The masks of the 64 bytes from `window`, a multiple of 64 below end().
  const Masks& masks(size_t window) {
    if (window - batch_ >= batchSpan_) classify(window);
    return masks_[(window - batch_) / 64];
  }
  // The same, if they are made already; null if not.
  const Masks* masksIfMade(size_t window) const {
    return window - batch_ < batchSpan_ ? &masks_[(window - batch_) / 64]
                                        : nullptr;
  }

  // Goes on at table offset `offset`, where the source now reads from:
  // what was read is dropped.
  void restartAt(uint64_t offset);

  // Whether a read of the source failed, and why; the bytes then end
  // where it failed.
  bool readFailed() const { return readFailed_; }
  const std::string& readError() const { return readError_; }
  void clearReadError() {
    readFailed_ = false;
    readError_.clear();
  }

 private:
  // The windows classified at once, a page of bytes: a loop over many is
  // cheaper a window than a call for each, and the lexer's quick way,
  // which stops where the masks are not made, stops less often.
  static constexpr size_t kWindowsAtOnce = 64;

  // Classifies the windows from `window`, a multiple of 64 below end().
  void classify(size_t window);

  ByteSource* source_;
  const size_t blockSize_;
  const size_t bufferSize_;
  PageBuffer buffer_;
  const bool wide_;  // The masks are made 32 bytes at a time.
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t base_ = 0;  // The table offset of buffer_[0].
  bool ended_ = false;
  // The masks of the windows from batch_ to batch_ + batchSpan_.
  size_t batch_ = 0;
  size_t batchSpan_ = 0;
  Masks masks_[kWindowsAtOnce] = {};
  bool readFailed_ = false;
  std::string readError_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_BYTE_WINDOW_H_
