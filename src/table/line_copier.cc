#include "table/line_copier.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "table/messages.h"

namespace add_entry {

namespace {

// A small table is copied in smaller blocks, but none smaller than this.
constexpr size_t kSmallestBlock = size_t{64} << 10;

uint64_t roundUpToPage(uint64_t size) {
  return (size + kPageSize - 1) / kPageSize * kPageSize;
}

// The block size for a table of `tableSize` bytes: each page of the buffer
// costs a fault when it is first used, which for a small table is more than
// the calls that smaller blocks add, so it is copied in blocks of about an
// eighth of its size.
size_t blockSizeFor(uint64_t tableSize, size_t most) {
  const uint64_t eighth = tableSize / 8;
  return static_cast<size_t>(std::min<uint64_t>(
      most, std::max<uint64_t>(kSmallestBlock, roundUpToPage(eighth))));
}

}  // namespace

uint64_t countNewlines(const char* begin, const char* end) {
  using Lanes = signed char __attribute__((vector_size(16)));
  // Sixteen bytes at a time. A lane counts at most one match a round: the
  // lanes are added up before a signed char could overflow.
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

LineCopier::LineCopier(int tableFd, uint64_t tableSize, int outFd,
                       size_t blockSize)
    : tableFd_(tableFd),
      tableSize_(tableSize),
      out_(outFd),
      blockSize_(blockSizeFor(tableSize, blockSize)),
      buffer_(newPageBuffer(blockSize_ + kPageSize)) {}

void LineCopier::allocateCopy() {
  // The copy takes at least the table's size. Allocated at once, the blocks
  // come in few pieces and the writes skip the file system's delayed
  // allocation (docs/benchmarks.md).
  const auto size = static_cast<off_t>(tableSize_);
  if (size == 0 || fallocate(out_.fd(), FALLOC_FL_KEEP_SIZE, 0, size) == 0) {
    return;
  }
  // Where the disk has too little room, what was allocated is given back,
  // so that nobody else is short of room while the questions go on; the
  // writes then go as they would have, and report what they meet.
  if (ftruncate(out_.fd(), 0) != 0) {
    // Nothing is lost: the blocks all lie inside the copy once it is written.
  }
}

bool LineCopier::copyHead(uint32_t n, std::string* err) {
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
    out_.flush();
    return true;
  }
  if (!tableWhole(err)) return false;
  // A last line without "\n" is a line too.
  const uint64_t lines = found + (lineOpen_ ? 1 : 0);
  if (lines == wanted) return writeTableBytes("\n", 1, err);
  return failWith(err, "answer " + std::to_string(n) + " is past the end of " +
                           kTableName + " " + answersOfLines(lines) +
                           "; entry-lines lists the answers that put the "
                           "entry between entries");
}

bool LineCopier::writeText(std::string_view text, std::string* err) {
  return out_.write(text.data(), text.size(), err);
}

bool LineCopier::copyTail(std::string* err) {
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

bool LineCopier::finish(std::string* err) { return out_.finish(err); }

size_t LineCopier::readLimit(size_t wanted) const {
  const uint64_t left = tableSize_ + 1 - tableRead_;
  return static_cast<size_t>(std::min<uint64_t>(wanted, left));
}

bool LineCopier::tableWhole(std::string* err) const {
  // A table that grew past its size at the start, or ended before it, has
  // changed; the reads never go past the first byte too many.
  return tableRead_ == tableSize_ || changedError(err);
}

bool LineCopier::spliceRest(bool* moved, std::string* err) {
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) return true;  // Copy through the buffer.
  const UniqueFd readEnd(pipe[0]), writeEnd(pipe[1]);
  const size_t step = std::min(blockSize_, kCopyBlockSize);
  fcntl(pipe[1], F_SETPIPE_SZ, static_cast<int>(step));
  uint64_t total = 0;
  for (;;) {
    const size_t wanted = readLimit(step);
    if (wanted == 0) break;  // The table grew: tableWhole() says so.
    size_t got = 0;
    bool unspliceable = false;
    if (!spliceBlock(pipe, wanted, &got, &unspliceable, err)) return false;
    // A table that cannot be spliced from is copied through the buffer.
    if (unspliceable && total == 0) return true;
    if (unspliceable) return readError(EINVAL, err);
    if (got == 0) break;
    total += got;
    tableRead_ += got;
  }
  *moved = true;
  if (total == 0) return true;
  // Whether the table ends inside a line: its last byte tells. A table cut
  // short meanwhile has changed.
  char last = 0;
  const ssize_t got = preadRetrying(tableFd_, &last, 1, tableRead_ - 1);
  if (got < 0) return readError(errno, err);
  if (got == 0) return changedError(err);
  lineOpen_ = last != '\n';
  return true;
}

bool LineCopier::spliceBlock(const int pipe[2], size_t wanted, size_t* got,
                             bool* unspliceable, std::string* err) {
  ssize_t in;
  do {
    in = splice(tableFd_, nullptr, pipe[1], nullptr, wanted, 0);
  } while (in < 0 && errno == EINTR);
  if (in < 0 && errno == EINVAL) {
    *unspliceable = true;
    return true;
  }
  if (in < 0) return readError(errno, err);
  *got = static_cast<size_t>(in);
  for (size_t left = *got; left > 0;) {
    const ssize_t out = splice(pipe[0], nullptr, out_.fd(), nullptr, left, 0);
    if (out < 0 && errno == EINTR) continue;
    if (out < 0) return writeError(errno, err);
    left -= static_cast<size_t>(out);
    if (!out_.wrote(static_cast<uint64_t>(out), err)) return false;
  }
  return true;
}

bool LineCopier::fillBuffer(std::string* err, size_t most) {
  // The bytes go where their copy into the output's pages lines up with
  // those pages: after the head, the inserted entry has shifted the tail.
  begin_ = end_ = static_cast<size_t>(out_.written() % kPageSize);
  const size_t step = std::min({readStep_, blockSize_, most});
  // Reads held to `most` leave the growth for the reads after them.
  if (step == readStep_) readStep_ = std::min(readStep_ * 4, blockSize_);
  for (;;) {
    const size_t wanted = readLimit(step);
    const ssize_t got =
        wanted == 0 ? 0 : read(tableFd_, buffer_.get() + begin_, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return readError(errno, err);
    end_ = begin_ + static_cast<size_t>(got);
    tableRead_ += static_cast<uint64_t>(got);
    tableEnded_ = got == 0;
    return true;
  }
}

bool LineCopier::moveBuffered(std::string* err) {
  if (!copiesInKernel()) return writeBuffered(err);
  // The buffer holds the table's bytes up to tableRead_.
  auto from = static_cast<loff_t>(tableRead_ - (end_ - begin_));
  while (begin_ < end_) {
    const ssize_t moved =
        copy_file_range(tableFd_, &from, out_.fd(), nullptr, end_ - begin_, 0);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      // A file system that cannot, or a table cut short meanwhile: the
      // bytes read are written as they were read, and any failure of the
      // output shows there.
      kernelCopy_ = false;
      return writeBuffered(err);
    }
    begin_ += static_cast<size_t>(moved);
    if (!out_.wrote(static_cast<uint64_t>(moved), err)) return false;
  }
  lineOpen_ = buffer_.get()[end_ - 1] != '\n';
  return true;
}

bool LineCopier::writeBuffered(std::string* err) {
  const char* start = buffer_.get() + begin_;
  const size_t size = end_ - begin_;
  begin_ = end_;
  return writeTableBytes(start, size, err);
}

bool LineCopier::writeTableBytes(const char* data, size_t size,
                                 std::string* err) {
  if (size == 0) return true;
  lineOpen_ = data[size - 1] != '\n';
  return out_.write(data, size, err);
}

bool OutputWriter::write(const char* data, size_t size, std::string* err) {
  if (!writeAll(fd_, data, size)) return writeError(errno, err);
  return wrote(size, err);
}

bool OutputWriter::wrote(uint64_t size, std::string* err) {
  written_ += size;
  writeback_.written(written_);
  return writebackHeld(err);
}

bool OutputWriter::finish(std::string* err) {
  writeback_.stop();  // The output's fsync does the rest.
  return writebackHeld(err);
}

bool OutputWriter::writebackHeld(std::string* err) {
  if (const int error = writeback_.failure()) return writeError(error, err);
  return true;
}

}  // namespace add_entry
