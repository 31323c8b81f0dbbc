#include "process/files.h"

#include <errno.h>
#include <linux/magic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "process/signals.h"

namespace add_entry {

namespace {

// Closes fds[i] for every i that is `first` modulo `step`.
void closeEvery(const std::vector<int>& fds, size_t first, size_t step) {
  for (size_t i = first; i < fds.size(); i += step) close(fds[i]);
}

}  // namespace

std::string systemReason() { return strerror(errno); }

ssize_t preadRetrying(int fd, void* buffer, size_t size, uint64_t offset) {
  ssize_t got;
  do {
    got = pread(fd, buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return got;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) {
    const int saved = errno;
    ::close(fd_);
    errno = saved;
  }
  fd_ = fd;
}

int UniqueFd::close() { return ::close(release()); }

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

std::string kernelFileSystem(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return "";
  if (info.f_type == PROC_SUPER_MAGIC) return "/proc";
  if (info.f_type == SYSFS_MAGIC) return "/sys";
  return "";
}

void closeSideBySide(const std::vector<int>& fds) {
  // Up to eight at once: a thread costs some tens of microseconds to
  // start, and freeing a few megabytes takes a few hundred.
  constexpr size_t kMostAtOnce = 8;
  if (fds.empty()) return;
  const size_t shares = std::min(kMostAtOnce, fds.size());
  std::vector<std::thread> closers;
  closers.reserve(shares);  // So that keeping a thread cannot throw.
  size_t share = 1;
  for (; share < shares; ++share) {
    std::thread closer = startSignalBlockedThread(
        [&fds, share, shares] { closeEvery(fds, share, shares); });
    if (!closer.joinable()) break;
    closers.push_back(std::move(closer));
  }
  // This thread's share, and those of any thread that could not start.
  closeEvery(fds, 0, shares);
  for (; share < shares; ++share) closeEvery(fds, share, shares);
  for (std::thread& closer : closers) closer.join();
}

void FreePageBuffer::operator()(char* p) const { free(p); }

PageBuffer newPageBuffer(size_t size) {
  const size_t rounded = (size + kPageSize - 1) / kPageSize * kPageSize;
  void* buffer = aligned_alloc(kPageSize, rounded);
  if (buffer == nullptr) throw std::bad_alloc();
  return PageBuffer(static_cast<char*>(buffer));
}

}  // namespace add_entry
