/*
 * Fills closed descriptors among 0 to 2 with /dev/null, and reads console input straight from
 * descriptor 0, a block at a time.
 */
#include "process/standard_streams.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace add_entry {

void openClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is `fd`.
    const int opened = open("/dev/null", O_RDWR);
    // Another number means that a lower one is still closed because its own open failed.
    if (opened >= 0 && opened != fd) close(opened);
  }
}

ConsoleInput::int_type ConsoleInput::underflow() {
  for (;;) {
    const ssize_t got = read(0, block_, sizeof(block_));
    if (got > 0) {
      setg(block_, block_, block_ + got);
      // Converted as unsigned, so that a byte 0xFF is not taken for the end of the input.
      return traits_type::to_int_type(block_[0]);
    }
    if (got == 0) return traits_type::eof();
    if (errno != EINTR) throw ConsoleReadError{strerror(errno)};
  }
}

}  // namespace add_entry
