#include "process/files.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

namespace add_entry {

namespace {

constexpr size_t kPageSize = 4096;

}  // namespace

std::string systemReason() { return strerror(errno); }

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

bool lacksUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

void FreePageBuffer::operator()(char* p) const { free(p); }

PageBuffer newPageBuffer(size_t size) {
  const size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  void* buffer = aligned_alloc(kPageSize, rounded);
  if (buffer == nullptr) throw std::bad_alloc();
  return PageBuffer(static_cast<char*>(buffer));
}

}  // namespace add_entry
