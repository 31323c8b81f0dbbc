/*
 * Keeps the first thing that ends a read, writing a fault or a failure to the TableError; once
 * ended, later calls change nothing until clear(), so the first cause stands.
 */
#include "reader/read_end.h"

namespace add_entry {

bool ReadEnd::fault(uint64_t line, uint64_t column, const std::string& expected,
                    const std::string& found) {
  if (ended()) return false;
  how_ = kFault;
  error_->inText = true;
  error_->line = line;
  error_->column = column;
  error_->message = "expected " + expected + ", found " + found;
  return false;
}

bool ReadEnd::fail(const std::string& reason) {
  if (ended()) return false;
  how_ = kFailure;
  error_->inText = false;
  error_->message = reason;
  return false;
}

bool ReadEnd::finish() {
  if (!ended()) how_ = kFinished;
  return false;
}

}  // namespace add_entry
