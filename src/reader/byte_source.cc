/*
 * Reads a file descriptor in two ways: FileSource from the descriptor's own position, PreadSource
 * from an offset it keeps itself, up to an end and with reads that can start small and grow.
 */
#include "reader/byte_source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "process/files.h"

namespace add_entry {

bool FileSource::read(char* buffer, size_t capacity, size_t* size,
                      std::string* err) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = strerror(errno);
      return false;
    }
    *size = static_cast<size_t>(got);
    return true;
  }
}

bool PreadSource::read(char* buffer, size_t capacity, size_t* size,
                       std::string* err) {
  capacity = static_cast<size_t>(
      std::min<uint64_t>(capacity, end_ > offset_ ? end_ - offset_ : 0));
  // Happens once: UINT64_MAX disarms the mark, and reads restart from the small step.
  if (offset_ >= slowDownAt_) {
    slowDownAt_ = UINT64_MAX;
    step_ = kFirstStep;
  } else if (slowDownAt_ - offset_ < capacity) {
    // Up to that offset at once: the bytes before it are all wanted.
    capacity = static_cast<size_t>(slowDownAt_ - offset_);
  }
  // A step of 1000 caps successive reads at 1000, 4000, then 16000 bytes, until the capacity is no
  // larger; SIZE_MAX stops the product overflowing.
  if (step_ < capacity) {
    capacity = step_;
    step_ = step_ <= SIZE_MAX / 4 ? step_ * 4 : SIZE_MAX;
  }
  if (capacity == 0) {
    *size = 0;
    return true;
  }
  const ssize_t got = preadRetrying(fd_, buffer, capacity, offset_);
  if (got < 0) {
    *err = strerror(errno);
    return false;
  }
  *size = static_cast<size_t>(got);
  // Moves on by what arrived, so a short read leaves no gap.
  offset_ += *size;
  return true;
}

}  // namespace add_entry
