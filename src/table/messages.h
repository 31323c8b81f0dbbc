#ifndef ADD_ENTRY_TABLE_MESSAGES_H_
#define ADD_ENTRY_TABLE_MESSAGES_H_

#include <cstdint>
#include <string>

namespace add_entry {

// Names of the two files, relative to the folder a run works in.
extern const char kTableName[];   // "poke_resource_table.json"
extern const char kOutputName[];  // "out/poke_resource_table.json"

// The messages of the table's copy and of the output's replacement. Each
// sets *err and returns false, so that a failing call can end with
// `return readError(errno, err);`; `error` is the errno of the call that
// failed, taken where it failed.
bool failWith(std::string* err, std::string message);
// "cannot read poke_resource_table.json: REASON"
bool readError(int error, std::string* err);
// "cannot write out/poke_resource_table.json: REASON"
bool writeError(int error, std::string* err);
// "cannot write out/poke_resource_table.json: WHY", for a reason of its own.
bool writeErrorFor(const std::string& why, std::string* err);
// The table changed during the run: no table is written.
bool changedError(std::string* err);

// How far the answers to the line question go in a table of `lines` lines:
// "(2 lines, so the largest answer is 1)", or "(it is empty, so no answer is
// taken)".
std::string answersOfLines(uint64_t lines);

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_MESSAGES_H_
