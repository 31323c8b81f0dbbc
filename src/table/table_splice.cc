#include "table/table_splice.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace add_entry {

const char kTableName[] = "poke_resource_table.json";
const char kOutputName[] = "out/poke_resource_table.json";

namespace {

// Blocks of 1 MiB: the copy moves at about the speed of the disk's cache,
// faster than the kernel's own file-to-file copy once the inserted entry has
// shifted the tail off page boundaries, and memory stays flat.
constexpr size_t kBlockSize = size_t{1} << 20;
// How much is written between two writeback hints.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

bool fail(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

// Counts the newlines in [begin, end), sixteen bytes at a time.
uint64_t countNewlines(const char* begin, const char* end) {
  typedef signed char Lanes __attribute__((vector_size(16)));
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

std::string systemReason() { return strerror(errno); }

bool readError(std::string* err) {
  return fail(err,
              std::string("cannot read ") + kTableName + ": " + systemReason());
}

bool writeError(std::string* err) {
  return fail(
      err, std::string("cannot write ") + kOutputName + ": " + systemReason());
}

// The bits a new file gets from open(..., 0666).
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

std::string describeLines(uint64_t lines) {
  std::string described = lines == 0
                              ? "which is empty, so no line number is taken"
                              : "which has " + std::to_string(lines) +
                                    (lines == 1 ? " line" : " lines") +
                                    ", so the largest line number taken is " +
                                    std::to_string(lines - 1);
  return described +
         "; entry-lines lists the answers that put the entry between entries";
}

}  // namespace

TableSplice::TableSplice(const std::string& folder)
    : tablePath_(folder + "/" + kTableName),
      outFolder_(folder + "/out"),
      outPath_(folder + "/" + kOutputName),
      buffer_(new char[kBlockSize]) {}

TableSplice::~TableSplice() {
  if (tableFd_ >= 0) close(tableFd_);
  if (tempFd_ >= 0) close(tempFd_);
  if (!tempPath_.empty() && !replaced_) {
    SignalHold hold;
    unlink(tempPath_.c_str());
    setSignalCleanupPath(nullptr);
  }
}

std::unique_ptr<TableSplice> TableSplice::open(const std::string& folder,
                                               std::string* err) {
  auto refuse = [err](std::string message) {
    *err = std::move(message);
    return nullptr;
  };
  const std::string cannotRead = std::string("cannot read ") + kTableName;
  const std::string cannotWrite = std::string("cannot write ") + kOutputName;
  std::unique_ptr<TableSplice> splice(new TableSplice(folder));

  // O_NONBLOCK keeps a FIFO at the table's name from hanging the open; it
  // changes nothing for the regular file that is accepted.
  splice->tableFd_ =
      ::open(splice->tablePath_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (splice->tableFd_ < 0 || fstat(splice->tableFd_, &info) != 0) {
    return refuse(cannotRead + ": " + systemReason());
  }
  if (S_ISDIR(info.st_mode))
    return refuse(cannotRead + ": " + strerror(EISDIR));
  if (!S_ISREG(info.st_mode))
    return refuse(cannotRead + ": not a regular file");

  if (stat(splice->outFolder_.c_str(), &info) != 0) {
    return refuse(cannotWrite + ": the folder \"out\" must exist (" +
                  systemReason() + ")");
  }
  if (!S_ISDIR(info.st_mode)) {
    return refuse(cannotWrite + ": \"out\" must be a folder (" +
                  strerror(ENOTDIR) + ")");
  }
  // A folder at the output's name would only be found at the rename, after
  // every question had been answered.
  if (lstat(splice->outPath_.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return refuse(cannotWrite + ": " + strerror(EISDIR));
  }

  // The name is handed to the signal handler in the same held stretch that
  // creates the file, so no signal can leave the file behind.
  SignalHold hold;
  std::string name = splice->outFolder_ + "/.poke_resource_table.json.XXXXXX";
  splice->tempFd_ = mkostemp(name.data(), O_CLOEXEC);
  if (splice->tempFd_ < 0) {
    return refuse(cannotWrite + ": cannot create a file in \"out\" (" +
                  systemReason() + ")");
  }
  splice->tempPath_ = name;
  setSignalCleanupPath(splice->tempPath_.c_str());
  return splice;
}

bool TableSplice::copyHead(uint32_t n, std::string* err) {
  // n+1 lines are wanted; the count is 64-bit so n = 2^32-1 is no special
  // case, and the table's end bounds the work for any n.
  const uint64_t wanted = uint64_t{n} + 1;
  uint64_t found = 0;
  while (!tableEnded_) {
    if (begin_ == end_) {
      if (!fillBuffer(err)) return false;
      continue;
    }
    const char* start = buffer_.get() + begin_;
    const char* stop = buffer_.get() + end_;
    // Most blocks lie wholly inside the head: count their lines at once, and
    // look for the head's last newline only in the block that holds it.
    const uint64_t inBlock = countNewlines(start, stop);
    if (found + inBlock < wanted) {
      found += inBlock;
      if (!writeBuffered(err)) return false;
      continue;
    }
    const char* p = start;
    for (uint64_t left = wanted - found; left > 0; --left) {
      p = static_cast<const char*>(memchr(p, '\n', stop - p)) + 1;
    }
    begin_ += p - start;
    return writeTableBytes(start, p - start, err);
  }
  // A last line without "\n" is a line too.
  const uint64_t lines = found + (lineOpen_ ? 1 : 0);
  if (lines == wanted) return writeTableBytes("\n", 1, err);
  return fail(err, "line number " + std::to_string(n) + " is past the end of " +
                       kTableName + ", " + describeLines(lines));
}

bool TableSplice::writeText(std::string_view text, std::string* err) {
  return writeAll(text.data(), text.size(), err);
}

bool TableSplice::copyTail(std::string* err) {
  if (!writeBuffered(err)) return false;
  while (!tableEnded_) {
    if (!fillBuffer(err) || !writeBuffered(err)) return false;
  }
  if (lineOpen_) return writeTableBytes("\n", 1, err);
  return true;
}

bool TableSplice::finish(std::string* err) {
  close(tableFd_);  // Only read from: closing it cannot lose anything.
  tableFd_ = -1;

  struct stat info;
  const mode_t mode =
      lstat(outPath_.c_str(), &info) == 0 && S_ISREG(info.st_mode)
          ? (info.st_mode & 07777)
          : newFileMode();
  if (fchmod(tempFd_, mode) != 0 || fsync(tempFd_) != 0) {
    return writeError(err);
  }
  const int closed = close(tempFd_);
  tempFd_ = -1;
  if (closed != 0) return writeError(err);

  holdAfterRename_.emplace();
  if (rename(tempPath_.c_str(), outPath_.c_str()) != 0) return writeError(err);
  replaced_ = true;
  setSignalCleanupPath(nullptr);

  // The rename is durable only once the folder is synced.
  const int folder =
      ::open(outFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = folder >= 0 && fsync(folder) == 0;
  const std::string reason = synced ? "" : systemReason();
  if (folder >= 0) close(folder);
  if (!synced) return fail(err, "cannot sync the folder \"out\": " + reason);
  return true;
}

bool TableSplice::fillBuffer(std::string* err) {
  begin_ = end_ = 0;
  for (;;) {
    const ssize_t got = read(tableFd_, buffer_.get(), kBlockSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readError(err);
    end_ = static_cast<size_t>(got);
    tableEnded_ = got == 0;
    return true;
  }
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
  while (size > 0) {
    const ssize_t put = write(tempFd_, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return writeError(err);
    data += put;
    size -= static_cast<size_t>(put);
    bytesWritten_ += static_cast<uint64_t>(put);
  }
  // Start the disk's writeback as the copy goes, so that the fsync in
  // finish() has little left to wait for. This is only a hint: durability
  // and any write error come from that fsync.
  if (bytesWritten_ - bytesFlushed_ >= kWritebackStep) {
    sync_file_range(tempFd_, static_cast<off_t>(bytesFlushed_),
                    static_cast<off_t>(bytesWritten_ - bytesFlushed_),
                    SYNC_FILE_RANGE_WRITE);
    bytesFlushed_ = bytesWritten_;
  }
  return true;
}

}  // namespace add_entry
