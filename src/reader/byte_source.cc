#include "reader/byte_source.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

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
  for (;;) {
    const ssize_t got =
        ::pread(fd_, buffer, capacity, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = strerror(errno);
      return false;
    }
    offset_ += static_cast<uint64_t>(got);
    *size = static_cast<size_t>(got);
    return true;
  }
}

bool LimitedSource::read(char* buffer, size_t capacity, size_t* size,
                         std::string* err) {
  const size_t room = static_cast<size_t>(std::min<uint64_t>(capacity, left_));
  if (room == 0) {
    *size = 0;
    return true;
  }
  if (!source_->read(buffer, room, size, err)) return false;
  left_ -= *size;
  return true;
}

}  // namespace add_entry
