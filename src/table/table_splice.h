#ifndef ADD_ENTRY_TABLE_TABLE_SPLICE_H_
#define ADD_ENTRY_TABLE_TABLE_SPLICE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/files.h"
#include "table/writeback.h"

namespace add_entry {

// Names of the two files, relative to the folder a run works in.
extern const char kTableName[];   // "poke_resource_table.json"
extern const char kOutputName[];  // "out/poke_resource_table.json"

// The process id in the name of a hidden temporary file this program makes
// in "out"; 0 for a name it does not make.
pid_t temporaryOwner(std::string_view name);

// The largest block the table is copied in.
constexpr size_t kCopyBlockSize = size_t{1} << 20;

// Writes a copy of the table with a block of text inserted after one of its
// lines. The copy goes to a temporary file in "out", unnamed where the file
// system allows it, that replaces the output only when finish() succeeds;
// until then an earlier output stays as it was, and nothing of the run is
// left in "out" however it ends.
//
// Lines end at "\n"; a "\r" is an ordinary byte of its line. Every line
// written ends in exactly one "\n": a last line without one gets one.
//
// Every call that can fail returns false and sets *err to a message naming
// the file and the system's reason. After a failure the only thing left to do
// is to destroy the object.
class TableSplice {
 public:
  // Opens `folder`/poke_resource_table.json, which must be a regular file,
  // and creates the temporary output in `folder`/out, which must exist. The
  // table is copied in blocks of at most `blockSize` bytes; a small table in
  // smaller ones. Returns nullptr on failure.
  static std::unique_ptr<TableSplice> open(const std::string& folder,
                                           std::string* err,
                                           size_t blockSize = kCopyBlockSize);
  ~TableSplice();
  TableSplice(const TableSplice&) = delete;
  TableSplice& operator=(const TableSplice&) = delete;

  // Copies lines 1 to n+1 of the table (counting from 1). Fails, writing
  // nothing that can ever reach the output, when the table has fewer lines.
  bool copyHead(uint32_t n, std::string* err);

  // Writes `text` as it is.
  bool writeText(std::string_view text, std::string* err);

  // Copies the rest of the table, up to and including its last line.
  bool copyTail(std::string* err);

  // Takes the lock on the folder "out" that every run takes for its end, so
  // that one run at a time checks its table and replaces the output. While
  // another run holds it, calls `waiting` once and waits, for a minute at
  // most. The kernel drops the lock when the process ends, however it ends.
  // Call after copyTail, and without holding signals back, so that the
  // wait can be interrupted.
  bool lockOutput(const std::function<void()>& waiting, std::string* err);

  // Takes the lock of lockOutput if it is not held yet, then checks that the
  // table is still the one opened, unchanged, then syncs the temporary file and
  // renames it over the output, with the permission bits of the output it
  // replaces, syncs the folder and drops the lock. A table that another run
  // replaced meanwhile (with "out" the table's own folder) has changed: the run
  // then fails and the other run's table stays. A failure before the rename
  // leaves the earlier output as it was. A failure after it leaves the new
  // table in place, and *err then begins by saying so ("the new table is in
  // out/poke_resource_table.json, but ..."). The caller should hold the
  // ending signals (SignalHold) across this call, so that no signal can end
  // the run between naming the new file and the rename.
  bool finish(std::string* err);

  // Whether another program had the table open for writing when it was
  // opened, so that changes made through that may not be seen.
  bool tableOpenForWriting() const { return tableOpenForWriting_; }

  // The table, open for reading, and its size when it was opened. Others
  // may read it with pread alongside the copy, which may go on on another
  // thread meanwhile (add-entry's line check reads while the head is
  // copied), but must be done with it before finish() closes it.
  int tableFd() const { return tableFd_; }
  uint64_t tableSize() const {
    return static_cast<uint64_t>(tableAtOpen_.st_size);
  }

 private:
  TableSplice(std::string folder, size_t blockSize);

  bool openFiles(std::string* err);
  // Removes from `outFolder` the hidden files that runs killed outright
  // left: those that no live run holds locked.
  static void removeStaleTemporaries(const std::string& outFolder);
  bool createTemporary(std::string* err);
  // Opens the temporary file at `path` a second time, to read, with the
  // open() flags `flags` as well, as lockHolder_, and takes the lock that
  // marks it as a live run's on that.
  bool holdTemporary(const char* path, int flags);
  // Gives the unnamed temporary file a hidden name in "out".
  bool nameTemporary(std::string* err);
  // Fails, saying why, when the table changed since it was opened or that
  // cannot be checked.
  bool tableUnchanged(std::string* err) const;
  // Fails with the "changed" message unless exactly the table's size at
  // the start has been read.
  bool tableWhole(std::string* err) const;
  // How much of `wanted` a read of the table may ask for: up to one byte
  // past its size at the start, so that growth shows and ends the copy.
  size_t readLimit(size_t wanted) const;
  // Gives up the lease and closes the table.
  void closeTable();
  // The permission bits for the new output: those of the regular file it
  // replaces, or those of a new file.
  bool outputMode(mode_t* mode, std::string* err) const;

  // Allocates the temporary file's blocks for the table's size where the
  // file system can and the disk has room; otherwise leaves none allocated.
  void allocateCopy();
  // Reads the next block of the table, of at most `most` bytes, into the
  // empty buffer; at the end of the table sets tableEnded_ and leaves the
  // buffer empty.
  bool fillBuffer(std::string* err, size_t most = SIZE_MAX);
  // Writes the table bytes in the buffer and leaves it empty.
  bool writeBuffered(std::string* err);
  // The same, copying the bytes in the kernel, from the table's pages into
  // the output's, where copiesInKernel().
  bool moveBuffered(std::string* err);
  // Whether the head's blocks are copied in the kernel and only counted
  // here: in the table's first few megabytes, where the file systems allow
  // it. Through the buffer a block is copied twice, and the buffer's pages
  // fault as they are first used: with the copy in the kernel, add-entry at
  // the middle of a 2 MB table took 0.88 of the time of cp+sync rather
  // than 0.94, while a head of 200 MB was copied faster through the buffer.
  bool copiesInKernel() const {
    return kernelCopy_ && tableRead_ < kKernelCopyMost;
  }
  static constexpr uint64_t kKernelCopyMost = uint64_t{4} << 20;
  // The blocks counted meanwhile, small so that their pages stay the same.
  static constexpr size_t kCountedBlock = size_t{64} << 10;
  // Writes table bytes, keeping track of whether a line is left open.
  bool writeTableBytes(const char* data, size_t size, std::string* err);
  bool writeAll(const char* data, size_t size, std::string* err);
  // Tells the writeback of what is written so far, and fails with the
  // write error it met, if it met one.
  bool handToWriteback(std::string* err);
  // Fails with the write error the writeback met, if it met one.
  bool writebackHeld(std::string* err);
  // Moves the rest of the table into the output through a pipe, and sets
  // *moved; leaves *moved false where the table cannot be spliced from.
  bool spliceRest(bool* moved, std::string* err);

  const std::string folder_;
  int tableFd_ = -1;
  struct stat tableAtOpen_ = {};
  bool tableOpenForWriting_ = false;
  // Table bytes read so far.
  uint64_t tableRead_ = 0;
  // The folder "out", open for the whole run, and whether this run holds
  // its lock.
  int outFolderFd_ = -1;
  bool locked_ = false;
  int tempFd_ = -1;
  // The temporary file again, open to read and holding its lock, from its
  // creation to the rename: the file outlives tempFd_'s close, at which
  // some file systems report write errors, and goes on being a live run's.
  int lockHolder_ = -1;
  // The temporary file's name in "out": from the start where the file
  // system cannot make an unnamed file, otherwise from just before the
  // rename.
  std::string tempPath_;

  // Table bytes read but not yet written: buffer_[begin_, end_).
  size_t blockSize_;
  // The most the next read into the buffer takes: reads start small and
  // grow fourfold up to blockSize_, as a head of a few lines needs a page
  // of the buffer, and a whole block read into it at once would cost a
  // page fault a page.
  size_t readStep_ = size_t{16} << 10;
  PageBuffer buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool tableEnded_ = false;

  uint64_t bytesWritten_ = 0;
  // Keeps the disk's writeback of the temporary file in step with the copy.
  std::optional<Writeback> writeback_;
  // The table bytes written so far end inside a line.
  bool lineOpen_ = false;
  // Cleared once a copy in the kernel fails: the rest goes through the
  // buffer.
  bool kernelCopy_ = true;
  bool replaced_ = false;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_TABLE_SPLICE_H_
