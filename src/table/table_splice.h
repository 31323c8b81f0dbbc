#ifndef ADD_ENTRY_TABLE_TABLE_SPLICE_H_
#define ADD_ENTRY_TABLE_TABLE_SPLICE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process/files.h"
#include "table/line_copier.h"
#include "table/messages.h"
#include "table/temporary_output.h"

namespace add_entry {

// Writes a copy of the table with a block of text inserted after one of its
// lines: the table read is poke_resource_table.json, the copy goes to a
// TemporaryOutput that replaces out/poke_resource_table.json only when
// finish() succeeds, and a LineCopier copies the lines. The table itself is
// only read; a table that changes during the run is not spliced.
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
  bool copyHead(uint32_t n, std::string* err) {
    return copier_->copyHead(n, err);
  }

  // Writes `text` as it is.
  bool writeText(std::string_view text, std::string* err) {
    return copier_->writeText(text, err);
  }

  // Copies the rest of the table, up to and including its last line.
  bool copyTail(std::string* err) { return copier_->copyTail(err); }

  // Takes the lock on the folder "out" (TemporaryOutput::lock). Call after
  // copyTail, and without holding signals back, so that the wait can be
  // interrupted.
  bool lockOutput(const std::function<void()>& waiting, std::string* err) {
    return output_->lock(waiting, err);
  }

  // Takes the lock of lockOutput if it is not held yet, then checks that the
  // table is still the one opened, unchanged, and publishes the copy
  // (TemporaryOutput::publish). A table that another run replaced meanwhile
  // (with "out" the table's own folder) has changed: the run then fails and
  // the other run's table stays. The caller should hold the ending signals
  // (SignalHold) across this call.
  bool finish(std::string* err);

  // Whether another program had the table open for writing when it was
  // opened, so that changes made through that may not be seen.
  bool tableOpenForWriting() const { return tableOpenForWriting_; }

  // The table, open for reading, and its size when it was opened. Others
  // may read it with pread alongside the copy, which may go on on another
  // thread meanwhile (add-entry's line check reads while the head is
  // copied), but must be done with it before finish() closes it.
  int tableFd() const { return table_.get(); }
  uint64_t tableSize() const {
    return static_cast<uint64_t>(tableAtOpen_.st_size);
  }

 private:
  explicit TableSplice(std::string folder) : folder_(std::move(folder)) {}

  // Opens the table and takes its lease.
  bool openTable(std::string* err);
  // Fails, saying why, when the table changed since it was opened or that
  // cannot be checked.
  bool tableUnchanged(std::string* err) const;
  // Gives up the lease and closes the table.
  void closeTable();

  const std::string folder_;
  UniqueFd table_;
  struct stat tableAtOpen_ = {};
  bool tableOpenForWriting_ = false;
  // Declared before the copier, which writes to it: the copier goes first.
  std::unique_ptr<TemporaryOutput> output_;
  std::optional<LineCopier> copier_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_TABLE_SPLICE_H_
