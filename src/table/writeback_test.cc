#include "table/writeback.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "testing/scratch_folder.h"

namespace add_entry {
namespace {

std::set<std::string> tasks() {
  std::set<std::string> ids;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ids;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ids.insert(entry->d_name);
  }
  closedir(dir);
  return ids;
}

// The signals a task of this process holds back, as /proc shows them.
uint64_t heldSignals(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      return std::stoull(line.substr(7), nullptr, 16);
    }
  }
  ADD_FAILURE() << "no SigBlk for task " << task;
  return 0;
}

// A signal that reached the thread would run the cleanup handler there,
// even while the writer holds the signals across the rename.
TEST(Writeback, ItsThreadHoldsBackEverySignalAndEndsAtStop) {
  ScratchFolder folder;
  const int fd =
      open(folder.at("file").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  const std::set<std::string> before = tasks();
  ASSERT_FALSE(before.empty()) << "no /proc/self/task";
  {
    Writeback writeback(fd);
    const std::string block(1 << 20, 'x');
    uint64_t written = 0;
    while (written < 2 * Writeback::kThreadFrom) {
      ASSERT_EQ(static_cast<ssize_t>(block.size()),
                write(fd, block.data(), block.size()));
      written += block.size();
      writeback.written(written);
    }
    std::set<std::string> started;
    for (const std::string& task : tasks()) {
      if (before.count(task) == 0) started.insert(task);
    }
    ASSERT_EQ(1u, started.size());
    const uint64_t held = heldSignals(*started.begin());
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1}) {
      EXPECT_TRUE(held & (uint64_t{1} << (signal - 1))) << strsignal(signal);
    }

    writeback.stop();
    // A joined thread can linger in /proc for a moment while the kernel
    // finishes its exit.
    for (int wait = 0; wait < 2000 && tasks() != before; ++wait) {
      usleep(1000);
    }
    EXPECT_EQ(before, tasks());
    writeback.written(written + Writeback::kThreadFrom);  // Does nothing.
    EXPECT_EQ(before, tasks());
  }
  // The writer's own signals are as they were.
  sigset_t mine;
  pthread_sigmask(SIG_SETMASK, nullptr, &mine);
  EXPECT_FALSE(sigismember(&mine, SIGINT));
  close(fd);
}

// A sync_file_range that fails with the errors of kFakeErrors in turn,
// one a call, then succeeds; counts its calls.
int kFakeErrors[2];
int fakeCalls = 0;
int failingSync(int, off64_t, off64_t, unsigned int) {
  const int call = fakeCalls++;
  if (call >= 2 || kFakeErrors[call] == 0) return 0;
  errno = kFakeErrors[call];
  return -1;
}

TEST(Writeback, KeepsTheFirstWriteErrorAndPassesOverCallsTheFileCannotTake) {
  struct Case {
    int first, second;
    int kept;  // What failure() says after both.
  };
  const Case kCases[] = {
      // The first of two errors is the one the writer is told.
      {EIO, ENOSPC, EIO},
      {ENOSPC, EIO, ENOSPC},
      // A file that cannot take the calls tells nothing of its data.
      {EINVAL, 0, 0},
      {ESPIPE, ENOSYS, 0},
      {EINVAL, EIO, EIO},
  };
  for (const Case& c : kCases) {
    kFakeErrors[0] = c.first;
    kFakeErrors[1] = c.second;
    fakeCalls = 0;
    // Below the thread's size, the writer's own calls take each step.
    Writeback writeback(-1, failingSync);
    writeback.written(Writeback::kFirstStep);
    writeback.written(2 * Writeback::kFirstStep);
    EXPECT_EQ(2, fakeCalls);
    EXPECT_EQ(c.kept, writeback.failure()) << c.first << " then " << c.second;
  }
}

}  // namespace
}  // namespace add_entry
