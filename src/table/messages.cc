/*
 * Puts together the texts reported when reading or replacing the table fails. Each error helper
 * ends in failWith, the one place that assigns *err, so err must not be null; answersOfLines only
 * returns a fragment.
 */
#include "table/messages.h"

#include <string.h>

#include <utility>

#include "process/table_file.h"

namespace add_entry {

const char kTableName[] = ADD_ENTRY_TABLE;
// Adjacent literals join at compile time, so both macros must expand to string literals.
const char kOutputName[] = ADD_ENTRY_OUT "/" ADD_ENTRY_TABLE;

bool failWith(std::string* err, std::string message) {
  *err = std::move(message);
  return false;
}

bool readError(int error, std::string* err) {
  return failWith(
      err, std::string("cannot read ") + kTableName + ": " + strerror(error));
}

bool writeError(int error, std::string* err) {
  return writeErrorFor(strerror(error), err);
}

bool writeErrorFor(const std::string& why, std::string* err) {
  return failWith(err, std::string("cannot write ") + kOutputName + ": " + why);
}

bool changedError(std::string* err) {
  return failWith(err, std::string(kTableName) +
                           " changed while add-entry was running; no table "
                           "was written");
}

std::string answersOfLines(uint64_t lines) {
  // Handled first because lines - 1 would wrap around at 0; 3 lines give 2, as answers count from
  // 0.
  if (lines == 0) return "(it is empty, so no answer is taken)";
  return "(" + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
         ", so the largest answer is " + std::to_string(lines - 1) + ")";
}

}  // namespace add_entry
