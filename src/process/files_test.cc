/*
 * Checks that closeSideBySide closes the descriptors it is given and leaves another one open, with
 * counts that cover its empty, single-thread and shared cases.
 */
#include "process/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace add_entry {
namespace {

TEST(CloseSideBySide, ClosesEveryDescriptorGiven) {
  // None, one on this thread alone, and more than there are threads.
  for (const size_t count : {0, 1, 2, 9, 20}) {
    SCOPED_TRACE(count);
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
      const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
    }
    // Not passed on, so it must still be open afterwards.
    const int kept = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    closeSideBySide(fds);
    // The test opens nothing after the close, so these numbers have not been taken again.
    for (const int fd : fds) {
      errno = 0;
      EXPECT_EQ(-1, fcntl(fd, F_GETFD));
      EXPECT_EQ(EBADF, errno);
    }
    EXPECT_EQ(0, close(kept));
  }
}

}  // namespace
}  // namespace add_entry
