#include "table/table_splice.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "process/signals.h"
#include "reader/table_file.h"
#include "reader/table_lease.h"

namespace add_entry {

const char kTableName[] = ADD_ENTRY_TABLE;
const char kOutputName[] = ADD_ENTRY_OUT "/" ADD_ENTRY_TABLE;

namespace {

constexpr char kOutFolder[] = ADD_ENTRY_OUT;
// Temporary files in "out" are hidden, and named after the table.
constexpr char kTemporaryPrefix[] = "." ADD_ENTRY_TABLE ".";

constexpr size_t kPageSize = 4096;
// How long a run waits for another to finish replacing the output, and how
// often it looks.
constexpr int kLockWaitSeconds = 60;
constexpr long kLockPollNanoseconds = 10000000;  // 10 ms
// A small table is copied in smaller blocks, but none smaller than this.
constexpr size_t kSmallestBlock = size_t{64} << 10;

std::string pathIn(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

bool fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

bool readError(std::string* err) {
  return fail(err,
              std::string("cannot read ") + kTableName + ": " + systemReason());
}

bool writeError(std::string* err, const std::string& reason = systemReason()) {
  return fail(err, std::string("cannot write ") + kOutputName + ": " + reason);
}

// Takes the lock that marks a hidden file as a live run's. It is shared,
// so that a second descriptor of the file can hold it too; a run looking
// for dead runs' files tries for an exclusive one, which either stops.
bool lockTemporary(int fd) {
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The folder refused a new file.
bool createError(std::string* err) {
  return writeError(err,
                    "cannot create a file in \"out\" (" + systemReason() + ")");
}

bool changedError(std::string* err) {
  return fail(err, std::string(kTableName) +
                       " changed while add-entry was running; no table was "
                       "written");
}

bool cannotCheck(std::string* err) {
  return fail(err, std::string("cannot check ") + kTableName + ": " +
                       systemReason() + "; no table was written");
}

// Once the output is replaced, a failure can no longer keep the earlier one.
bool failAfterRename(std::string* err, const std::string& what) {
  return fail(err, std::string("the new table is in ") + kOutputName +
                       ", but " + what + ": " + systemReason());
}

// Counts the newlines in [begin, end), sixteen bytes at a time.
uint64_t countNewlines(const char* begin, const char* end) {
  using Lanes = signed char __attribute__((vector_size(16)));
  // A lane counts at most one match a round: flush before a signed char
  // could overflow.
  constexpr int kMaxRounds = 127;
  const Lanes newlines = Lanes{} + '\n';
  uint64_t count = 0;
  const char* p = begin;
  while (end - p >= 16) {
    Lanes perLane = {};
    for (int round = 0; round < kMaxRounds && end - p >= 16; ++round, p += 16) {
      Lanes bytes;
      memcpy(&bytes, p, sizeof(bytes));
      perLane -= (bytes == newlines);  // A match compares as -1.
    }
    for (int lane = 0; lane < 16; ++lane) {
      count += static_cast<unsigned char>(perLane[lane]);
    }
  }
  for (; p < end; ++p) count += *p == '\n';
  return count;
}

bool allOf(std::string_view text, int (*is)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [is](char c) {
    return is(static_cast<unsigned char>(c)) != 0;
  });
}

}  // namespace

// The process id in the name of a temporary file this program makes:
// kTemporaryPrefix, the id, '.', and up to six letters or digits; 0 for
// any other name.
pid_t temporaryOwner(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix;
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view id = name.substr(0, dot);
  const std::string_view suffix = name.substr(dot + 1);
  if (!allOf(id, isdigit) || id.size() > 9 || id[0] == '0' ||
      !allOf(suffix, isalnum) || suffix.size() > 6) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(std::string(id)));
}

namespace {

// How this run's temporary names in `outFolder` begin: the hidden prefix and
// the process id, which temporaryOwner reads back.
std::string temporaryStem(const std::string& outFolder) {
  return pathIn(outFolder, kTemporaryPrefix) + std::to_string(getpid()) + ".";
}

// The bits a new file gets from open(..., 0666).
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// "(2 lines, so the largest answer is 1)", of a table of `lines` lines.
std::string describeLines(uint64_t lines) {
  std::string described =
      lines == 0
          ? "(it is empty, so no answer is taken)"
          : "(" + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
                ", so the largest answer is " + std::to_string(lines - 1) + ")";
  return described +
         "; entry-lines lists the answers that put the entry between entries";
}

uint64_t roundUpToPage(uint64_t size) {
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

}  // namespace

TableSplice::TableSplice(std::string folder, size_t blockSize)
    : folder_(std::move(folder)), blockSize_(blockSize) {}

TableSplice::~TableSplice() {
  writeback_.reset();  // It uses tempFd_.
  closeTable();
  if (tempFd_ >= 0) close(tempFd_);
  if (lockHolder_ >= 0) close(lockHolder_);
  if (outFolderFd_ >= 0) close(outFolderFd_);
  if (!tempPath_.empty() && !replaced_) {
    SignalHold hold;
    unlink(tempPath_.c_str());
    setSignalCleanupPath(nullptr);
  }
}

std::unique_ptr<TableSplice> TableSplice::open(const std::string& folder,
                                               std::string* err,
                                               size_t blockSize) {
  std::unique_ptr<TableSplice> splice(new TableSplice(folder, blockSize));
  if (!splice->openFiles(err)) return nullptr;
  return splice;
}

bool TableSplice::openFiles(std::string* err) {
  const std::string cannotRead = std::string("cannot read ") + kTableName;
  // O_NONBLOCK keeps a FIFO at the table's name from hanging the open; it
  // changes nothing for the regular file that is accepted.
  tableFd_ = ::open(pathIn(folder_, kTableName).c_str(),
                    O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (tableFd_ < 0 || fstat(tableFd_, &tableAtOpen_) != 0) {
    return readError(err);
  }
  if (S_ISDIR(tableAtOpen_.st_mode)) {
    return fail(err, cannotRead + ": " + strerror(EISDIR));
  }
  if (!S_ISREG(tableAtOpen_.st_mode)) {
    return fail(err, cannotRead + ": not a regular file");
  }
  // Such a file reads as more, or less, than its size, which the copy and
  // the check that the table stayed the same go by.
  const std::string kernelFiles = kernelFileSystem(tableFd_);
  if (!kernelFiles.empty()) {
    return fail(err, cannotRead + ": a file of " + kernelFiles +
                         ", which the kernel makes as it is read, not a table");
  }
  tableOpenForWriting_ =
      takeTableLease(tableFd_) == LeaseOutcome::kOpenForWriting;
  // Each page of the buffer costs a fault when it is first used, which for
  // a small table is more than the calls that smaller blocks add: it is
  // copied in blocks of about an eighth of its size.
  const uint64_t eighth = static_cast<uint64_t>(tableAtOpen_.st_size) / 8;
  blockSize_ = std::min<uint64_t>(
      blockSize_, std::max<uint64_t>(kSmallestBlock, roundUpToPage(eighth)));
  buffer_ = newPageBuffer(blockSize_ + kPageSize);

  // The folder stays open for the run: its lock is taken at the end, and
  // it is synced after the rename.
  outFolderFd_ = ::open(pathIn(folder_, kOutFolder).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (outFolderFd_ < 0 && errno == ENOENT) {
    return writeError(err,
                      "the folder \"out\" must exist (" + systemReason() + ")");
  }
  if (outFolderFd_ < 0 && errno == ENOTDIR) {
    return writeError(err, "\"out\" must be a folder (" + systemReason() + ")");
  }
  if (outFolderFd_ < 0) {
    return writeError(
        err, "cannot open the folder \"out\" (" + systemReason() + ")");
  }
  struct stat info;
  // A folder at the output's name would only be found at the rename, after
  // every question had been answered.
  if (lstat(pathIn(folder_, kOutputName).c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return writeError(err, strerror(EISDIR));
  }
  if (!createTemporary(err)) return false;
  writeback_.emplace(tempFd_);
  return true;
}

void TableSplice::allocateCopy() {
  // The copy takes at least the table's size. Allocated at once, the blocks
  // come in few pieces and the writes skip the file system's delayed
  // allocation, which made a 400 MB copy about a tenth faster.
  if (tableAtOpen_.st_size == 0 ||
      fallocate(tempFd_, FALLOC_FL_KEEP_SIZE, 0, tableAtOpen_.st_size) == 0) {
    return;
  }
  // Where the disk has too little room, what was allocated is given back,
  // so that nobody else is short of room while the questions go on; the
  // writes then go as they would have, and report what they meet.
  if (ftruncate(tempFd_, 0) != 0) {
    // Nothing is lost: the blocks all lie inside the copy once it is written.
  }
}

bool TableSplice::createTemporary(std::string* err) {
  const std::string outFolder = pathIn(folder_, kOutFolder);
  removeStaleTemporaries(outFolder);
  // An unnamed file vanishes with the process, however it ends; it needs
  // /proc to be given a name at the end.
  if (access("/proc/self/fd", X_OK) == 0) {
    tempFd_ = ::open(outFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (tempFd_ >= 0) {
      // The link in /proc is followed to the file, whatever it names.
      const std::string path = "/proc/self/fd/" + std::to_string(tempFd_);
      return holdTemporary(path.c_str(), 0) || createError(err);
    }
    // Only a file system or kernel without unnamed files falls back to a
    // named one; any other reason is the folder's.
    if (!lacksUnnamedFiles(errno)) return createError(err);
  }
  // The name is handed to the signal handler in the same held stretch that
  // creates the file, so that no signal can leave the file behind.
  SignalHold hold;
  for (;;) {
    std::string name = temporaryStem(outFolder) + "XXXXXX";
    tempFd_ = mkostemp(name.data(), O_CLOEXEC);
    if (tempFd_ < 0) return createError(err);
    tempPath_ = name;
    setSignalCleanupPath(tempPath_.c_str());
    // Another run may have taken the file for a dead run's between its
    // creation and its lock: then it is gone, and another is made.
    struct stat info;
    if (!holdTemporary(tempPath_.c_str(), O_NOFOLLOW) ||
        fstat(tempFd_, &info) != 0) {
      return createError(err);
    }
    if (info.st_nlink > 0) return true;
    close(tempFd_);
    close(lockHolder_);
    tempFd_ = -1;
    lockHolder_ = -1;
    tempPath_.clear();
    setSignalCleanupPath(nullptr);
  }
}

bool TableSplice::holdTemporary(const char* path, int flags) {
  // Opened while the file still has the bits it was made with, which the
  // owner may read whatever bits the output it replaces gives it later.
  lockHolder_ = ::open(path, O_RDONLY | O_CLOEXEC | flags);
  return lockHolder_ >= 0 && lockTemporary(lockHolder_);
}

void TableSplice::removeStaleTemporaries(const std::string& outFolder) {
  // Only what a run killed outright can leave: a regular file with a name
  // this program makes that no live run holds locked, whatever process id
  // it carries (in a pid namespace every run may have the same one).
  // Anything else stays, as does a file this run may not open or remove.
  DIR* folder = opendir(outFolder.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    if (temporaryOwner(entry->d_name) <= 0) continue;
    const int fd = openat(dirfd(folder), entry->d_name,
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dirfd(folder), entry->d_name, 0);
    }
    close(fd);
  }
  closedir(folder);
}

bool TableSplice::copyHead(uint32_t n, std::string* err) {
  allocateCopy();
  // n+1 lines are wanted; the count is 64-bit so n = 2^32-1 is no special
  // case, and the table's end bounds the work for any n.
  const uint64_t wanted = uint64_t{n} + 1;
  uint64_t found = 0;
  while (!tableEnded_) {
    if (begin_ == end_) {
      if (!fillBuffer(err, copiesInKernel() ? kCountedBlock : SIZE_MAX)) {
        return false;
      }
      continue;
    }
    const char* start = buffer_.get() + begin_;
    const char* stop = buffer_.get() + end_;
    // Most blocks lie wholly inside the head: count their lines at once, and
    // look for the head's last newline only in the block that holds it.
    const uint64_t inBlock = countNewlines(start, stop);
    if (found + inBlock < wanted) {
      found += inBlock;
      if (!moveBuffered(err)) return false;
      continue;
    }
    const char* p = start;
    for (uint64_t left = wanted - found; left > 0; --left) {
      p = static_cast<const char*>(memchr(p, '\n', stop - p)) + 1;
    }
    begin_ += p - start;
    if (!writeTableBytes(start, p - start, err)) return false;
    // The questions come next: the disk can take the head meanwhile.
    writeback_->flush();
    return true;
  }
  if (!tableWhole(err)) return false;
  // A last line without "\n" is a line too.
  const uint64_t lines = found + (lineOpen_ ? 1 : 0);
  if (lines == wanted) return writeTableBytes("\n", 1, err);
  return fail(err, "answer " + std::to_string(n) + " is past the end of " +
                       kTableName + " " + describeLines(lines));
}

bool TableSplice::writeText(std::string_view text, std::string* err) {
  return writeAll(text.data(), text.size(), err);
}

bool TableSplice::copyTail(std::string* err) {
  if (!writeBuffered(err)) return false;
  // The rest moves in the kernel, from the table's pages into the output's:
  // the inserted entry has shifted it off page boundaries, where a copy
  // through this process's buffer lines up with one side only.
  bool moved = false;
  if (!spliceRest(&moved, err)) return false;
  while (!moved && !tableEnded_) {
    if (!fillBuffer(err) || !writeBuffered(err)) return false;
  }
  if (!tableWhole(err)) return false;
  if (lineOpen_) return writeTableBytes("\n", 1, err);
  return true;
}

size_t TableSplice::readLimit(size_t wanted) const {
  const uint64_t left = tableSize() + 1 - tableRead_;
  return static_cast<size_t>(std::min<uint64_t>(wanted, left));
}

bool TableSplice::tableWhole(std::string* err) const {
  // A table that grew past its size at the start, or ended before it, has
  // changed; the reads never go past the first byte too many.
  return tableRead_ == tableSize() || changedError(err);
}

bool TableSplice::spliceRest(bool* moved, std::string* err) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return true;  // Copy through the buffer.
  const size_t step = std::min(blockSize_, kCopyBlockSize);
  fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(step));
  bool ok = true;
  uint64_t total = 0;
  for (;;) {
    const size_t wanted = readLimit(step);
    if (wanted == 0) break;  // The table grew: tableWhole() says so.
    const ssize_t in = splice(tableFd_, nullptr, pipe[1], nullptr, wanted, 0);
    if (in < 0 && errno == EINTR) continue;
    // A table that cannot be spliced from is copied through the buffer.
    if (in < 0 && total == 0 && errno == EINVAL) {
      close(pipe[0]);
      close(pipe[1]);
      return true;
    }
    if (in <= 0) {
      ok = in == 0 || readError(err);
      break;
    }
    for (size_t left = static_cast<size_t>(in); ok && left > 0;) {
      const ssize_t out = splice(pipe[0], nullptr, tempFd_, nullptr, left, 0);
      if (out < 0 && errno == EINTR) continue;
      ok = out >= 0 || writeError(err);
      if (!ok) break;
      left -= static_cast<size_t>(out);
      bytesWritten_ += static_cast<uint64_t>(out);
      ok = handToWriteback(err);
    }
    if (!ok) break;
    total += static_cast<uint64_t>(in);
    tableRead_ += static_cast<uint64_t>(in);
  }
  close(pipe[0]);
  close(pipe[1]);
  if (!ok) return false;
  *moved = true;
  if (total == 0) return true;
  // Whether the table ends inside a line: its last byte tells. A table cut
  // short meanwhile has changed.
  char last = 0;
  const ssize_t got =
      pread(tableFd_, &last, 1, static_cast<off_t>(tableRead_ - 1));
  if (got == 0) return changedError(err);
  if (got != 1) return readError(err);
  lineOpen_ = last != '\n';
  return true;
}

bool TableSplice::lockOutput(const std::function<void()>& waiting,
                             std::string* err) {
  if (locked_) return true;
  bool saidWaiting = false;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(outFolderFd_, LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return writeError(
          err, "cannot lock the folder \"out\" (" + systemReason() + ")");
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= kLockWaitSeconds) {
      return fail(err, "another add-entry kept the folder \"out\" locked for " +
                           std::to_string(kLockWaitSeconds) +
                           " seconds; no table was written");
    }
    if (!saidWaiting) {
      waiting();
      saidWaiting = true;
    }
    const struct timespec pause = {0, kLockPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

bool TableSplice::finish(std::string* err) {
  if (!lockOutput([] {}, err)) return false;
  if (!tableUnchanged(err)) return false;
  closeTable();  // Only read from: closing it cannot lose anything.

  writeback_->stop();  // The fsync does the rest.
  if (!writebackHeld(err)) return false;
  mode_t mode;
  if (!outputMode(&mode, err)) return false;
  if (fchmod(tempFd_, mode) != 0 || fsync(tempFd_) != 0) return writeError(err);
  // The earlier output's blocks are freed, and on some disks discarded,
  // when the last reference to it goes. Inside the rename that is the
  // rename's own wait; held here, it goes on another thread beside the
  // folder's sync. O_PATH opens nothing of what the name names.
  const std::string output = pathIn(folder_, kOutputName);
  const int earlier = ::open(output.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  // Some file systems report a write error only at the close: it comes
  // before the name and the rename, while the earlier output can still be
  // kept. The file stays, and stays locked, through lockHolder_, which only
  // reads: a run that opens the output's name just after the rename (the
  // table itself, where "out" is the table's folder) finds no writer.
  const int closed = close(tempFd_);
  tempFd_ = -1;
  // An unnamed file gets its name only now, right before the rename, so
  // that a run ended in any way before this leaves nothing in "out".
  // A failed name sets *err itself.
  const bool named = closed == 0 && (!tempPath_.empty() || nameTemporary(err));
  const bool renamed = named && rename(tempPath_.c_str(), output.c_str()) == 0;
  if (closed != 0 || (named && !renamed)) writeError(err);
  if (!renamed) {
    if (earlier >= 0) close(earlier);
    return false;
  }
  replaced_ = true;
  setSignalCleanupPath(nullptr);
  close(lockHolder_);
  lockHolder_ = -1;

  // The rename is durable only once the folder is synced; the lock goes
  // with the folder's descriptor.
  std::optional<QuietTask> release;
  if (earlier >= 0) release.emplace([earlier] { close(earlier); });
  const bool synced = fsync(outFolderFd_) == 0;
  const int syncError = errno;
  close(outFolderFd_);
  outFolderFd_ = -1;
  if (release) release->wait();
  errno = syncError;
  if (!synced) return failAfterRename(err, "syncing the folder \"out\" failed");
  return true;
}

void TableSplice::closeTable() {
  if (tableFd_ < 0) return;
  releaseTableLease();
  close(tableFd_);
  tableFd_ = -1;
}

bool TableSplice::tableUnchanged(std::string* err) const {
  // The open table, and the file its name now names, must both be the one
  // opened at the start, as it was then. A name that names nothing now is
  // a change too; a call that fails otherwise tells nothing either way.
  struct stat open, named;
  if (fstat(tableFd_, &open) != 0) return cannotCheck(err);
  bool changed = tableLeaseBroken() || !sameFile(open, tableAtOpen_);
  if (!changed) {
    if (stat(pathIn(folder_, kTableName).c_str(), &named) == 0) {
      changed = !sameFile(named, tableAtOpen_);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      changed = true;
    } else {
      return cannotCheck(err);
    }
  }
  if (!changed) return true;
  return changedError(err);
}

bool TableSplice::outputMode(mode_t* mode, std::string* err) const {
  struct stat info;
  if (lstat(pathIn(folder_, kOutputName).c_str(), &info) != 0) {
    if (errno != ENOENT) return writeError(err);
    *mode = newFileMode();
  } else if (S_ISREG(info.st_mode)) {
    // Only the permission bits: set-user-ID, set-group-ID and sticky bits
    // would carry over to a file with another owner and other content.
    *mode = info.st_mode & 0777;
  } else {
    *mode = newFileMode();  // A link at the output's name is replaced.
  }
  return true;
}

bool TableSplice::nameTemporary(std::string* err) {
  const std::string source = "/proc/self/fd/" + std::to_string(lockHolder_);
  const std::string prefix = temporaryStem(pathIn(folder_, kOutFolder));
  // A name left by a run that was killed in the instant between its link
  // and its rename is skipped.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = prefix + std::to_string(attempt);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      tempPath_ = name;
      setSignalCleanupPath(tempPath_.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  return writeError(err);
}

bool TableSplice::fillBuffer(std::string* err, size_t most) {
  // The bytes go where their copy into the output's pages lines up with
  // those pages: after the head, the inserted entry has shifted the tail.
  begin_ = end_ = static_cast<size_t>(bytesWritten_ % kPageSize);
  const size_t step = std::min({readStep_, blockSize_, most});
  // Reads held to `most` leave the growth for the reads after them.
  if (step == readStep_) readStep_ = std::min(readStep_ * 4, blockSize_);
  for (;;) {
    const size_t wanted = readLimit(step);
    const ssize_t got =
        wanted == 0 ? 0 : read(tableFd_, buffer_.get() + begin_, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readError(err);
    end_ = begin_ + static_cast<size_t>(got);
    tableRead_ += static_cast<uint64_t>(got);
    tableEnded_ = got == 0;
    return true;
  }
}

bool TableSplice::moveBuffered(std::string* err) {
  if (!copiesInKernel()) return writeBuffered(err);
  // The buffer holds the table's bytes up to tableRead_.
  auto from = static_cast<loff_t>(tableRead_ - (end_ - begin_));
  while (begin_ < end_) {
    const ssize_t moved =
        copy_file_range(tableFd_, &from, tempFd_, nullptr, end_ - begin_, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      // A file system that cannot, or a table cut short meanwhile: the
      // bytes read are written as they were read, and any failure of the
      // output shows there.
      kernelCopy_ = false;
      return writeBuffered(err);
    }
    begin_ += static_cast<size_t>(moved);
    bytesWritten_ += static_cast<uint64_t>(moved);
  }
  lineOpen_ = buffer_.get()[end_ - 1] != '\n';
  return handToWriteback(err);
}

bool TableSplice::writeBuffered(std::string* err) {
  const char* start = buffer_.get() + begin_;
  const size_t size = end_ - begin_;
  begin_ = end_;
  return writeTableBytes(start, size, err);
}

bool TableSplice::writeTableBytes(const char* data, size_t size,
                                  std::string* err) {
  if (size == 0) return true;
  lineOpen_ = data[size - 1] != '\n';
  return writeAll(data, size, err);
}

bool TableSplice::writeAll(const char* data, size_t size, std::string* err) {
  if (!add_entry::writeAll(tempFd_, data, size)) return writeError(err);
  bytesWritten_ += size;
  return handToWriteback(err);
}

bool TableSplice::handToWriteback(std::string* err) {
  writeback_->written(bytesWritten_);
  return writebackHeld(err);
}

bool TableSplice::writebackHeld(std::string* err) {
  if (const int error = writeback_->failure()) {
    errno = error;
    return writeError(err);
  }
  return true;
}

}  // namespace add_entry
