#include "reader/byte_source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace add_entry {

namespace {

// Makes the call `read` until a signal no longer interrupts it, and sets
// *size to what it read or *err to the system's reason.
template <typename Read>
bool readRetrying(Read read, size_t* size, std::string* err) {
  for (;;) {
    const ssize_t got = read();
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = strerror(errno);
      return false;
    }
    *size = static_cast<size_t>(got);
    return true;
  }
}

}  // namespace

bool FileSource::read(char* buffer, size_t capacity, size_t* size,
                      std::string* err) {
  return readRetrying([&] { return ::read(fd_, buffer, capacity); }, size, err);
}

bool PreadSource::read(char* buffer, size_t capacity, size_t* size,
                       std::string* err) {
  capacity = static_cast<size_t>(
      std::min<uint64_t>(capacity, end_ > offset_ ? end_ - offset_ : 0));
  if (offset_ >= slowDownAt_) {
    slowDownAt_ = UINT64_MAX;
    step_ = kFirstStep;
  } else if (slowDownAt_ - offset_ < capacity) {
    // Up to that offset at once: the bytes before it are all wanted.
    capacity = static_cast<size_t>(slowDownAt_ - offset_);
  }
  if (step_ < capacity) {
    capacity = step_;
    step_ = step_ <= SIZE_MAX / 4 ? step_ * 4 : SIZE_MAX;
  }
  if (capacity == 0) {
    *size = 0;
    return true;
  }
  if (!readRetrying(
          [&] {
            return ::pread(fd_, buffer, capacity, static_cast<off_t>(offset_));
          },
          size, err)) {
    return false;
  }
  offset_ += *size;
  return true;
}

}  // namespace add_entry
