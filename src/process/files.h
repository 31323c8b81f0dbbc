#ifndef ADD_ENTRY_PROCESS_FILES_H_
#define ADD_ENTRY_PROCESS_FILES_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace add_entry {

// A page of memory, which is also the unit the kernel caches files in.
constexpr size_t kPageSize = 4096;

// The system's reason for the last call that failed: strerror(errno).
std::string systemReason();

// pread(), made again for as long as a signal interrupts it: returns what
// it returned, with errno set where that is -1.
ssize_t preadRetrying(int fd, void* buffer, size_t size, uint64_t offset);

// Owns a file descriptor: closes it when destroyed, unless it was released
// first. -1 owns none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor owned, keeping errno as it was, and owns `fd`.
  void reset(int fd = -1);
  // Closes the descriptor owned and returns what close() returned, with
  // errno set where that is -1: some file systems report a write error
  // only there.
  int close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes at `data` to `fd`, going on after an interrupted
// or short write; on failure returns false with errno set.
bool writeAll(int fd, const char* data, size_t size);

// Whether open() with O_TMPFILE failed with `error` because the file
// system or the kernel has no unnamed files, so that a named file, made
// otherwise, is the way; any other error is the folder's.
bool lacksUnnamedFiles(int error);

// Where the file open at `fd` lies on a file system whose files are made
// by the kernel as they are read, so that their size says nothing of what
// they hold: "/proc" or "/sys". Empty for any other file, and where the
// file system cannot be told.
std::string kernelFileSystem(int fd);

// Closes every descriptor in `fds`, several at once on threads of their
// own where there are several: the kernel frees a large unnamed file's
// pages at its last close, and that takes a while, but files on different
// threads are freed side by side.
void closeSideBySide(const std::vector<int>& fds);

// A buffer that starts on a page, so that the kernel's copies between it
// and the page cache line up with the pages, which makes them markedly
// faster.
struct FreePageBuffer {
  void operator()(char* p) const;
};
using PageBuffer = std::unique_ptr<char[], FreePageBuffer>;

// `size` bytes, rounded up to whole pages; throws std::bad_alloc when
// memory runs out.
PageBuffer newPageBuffer(size_t size);

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_FILES_H_
