#ifndef ADD_ENTRY_PROCESS_FILES_H_
#define ADD_ENTRY_PROCESS_FILES_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace add_entry {

// The system's reason for the last call that failed: strerror(errno).
std::string systemReason();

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
