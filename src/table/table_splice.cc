#include "table/table_splice.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <utility>

#include "process/table_file.h"
#include "process/table_lease.h"

namespace add_entry {

namespace {

// The table's status could not be had: nothing is known either way.
bool cannotCheck(int error, std::string* err) {
  return failWith(err, std::string("cannot check ") + kTableName + ": " +
                           strerror(error) + "; no table was written");
}

}  // namespace

TableSplice::~TableSplice() {
  copier_.reset();  // It writes to the output.
  closeTable();
}

std::unique_ptr<TableSplice> TableSplice::open(const std::string& folder,
                                               std::string* err,
                                               size_t blockSize) {
  std::unique_ptr<TableSplice> splice(new TableSplice(folder));
  if (!splice->openTable(err)) return nullptr;
  splice->output_ = TemporaryOutput::create(folder, err);
  if (!splice->output_) return nullptr;
  splice->copier_.emplace(splice->tableFd(), splice->tableSize(),
                          splice->output_->fd(), blockSize);
  return splice;
}

bool TableSplice::openTable(std::string* err) {
  const std::string cannotRead = std::string("cannot read ") + kTableName;
  // O_NONBLOCK keeps a FIFO at the table's name from hanging the open; it
  // changes nothing for the regular file that is accepted.
  table_.reset(::open((folder_ + "/" + kTableName).c_str(),
                      O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!table_.valid() || fstat(table_.get(), &tableAtOpen_) != 0) {
    return readError(errno, err);
  }
  if (S_ISDIR(tableAtOpen_.st_mode)) return readError(EISDIR, err);
  if (!S_ISREG(tableAtOpen_.st_mode)) {
    return failWith(err, cannotRead + ": not a regular file");
  }
  // Such a file reads as more, or less, than its size, which the copy and
  // the check that the table stayed the same go by.
  const std::string kernelFiles = kernelFileSystem(table_.get());
  if (!kernelFiles.empty()) {
    return failWith(err, cannotRead + ": a file of " + kernelFiles +
                             ", which the kernel makes as it is read, not a "
                             "table");
  }
  tableOpenForWriting_ =
      takeTableLease(table_.get()) == LeaseOutcome::kOpenForWriting;
  return true;
}

bool TableSplice::finish(std::string* err) {
  if (!output_->lock([] {}, err)) return false;
  if (!tableUnchanged(err)) return false;
  closeTable();  // Only read from: closing it cannot lose anything.
  return copier_->finish(err) && output_->publish(err);
}

void TableSplice::closeTable() {
  if (!table_.valid()) return;
  releaseTableLease();
  table_.reset();
}

bool TableSplice::tableUnchanged(std::string* err) const {
  // The open table, and the file its name now names, must both be the one
  // opened at the start, as it was then. A name that names nothing now is
  // a change too; a call that fails otherwise tells nothing either way.
  struct stat open, named;
  if (fstat(table_.get(), &open) != 0) return cannotCheck(errno, err);
  bool changed = tableLeaseBroken() || !sameFile(open, tableAtOpen_);
  if (!changed) {
    if (stat((folder_ + "/" + kTableName).c_str(), &named) == 0) {
      changed = !sameFile(named, tableAtOpen_);
    } else if (errno == ENOENT || errno == ENOTDIR) {
      changed = true;
    } else {
      return cannotCheck(errno, err);
    }
  }
  if (!changed) return true;
  return changedError(err);
}

}  // namespace add_entry
