#ifndef ADD_ENTRY_DIALOGUE_DIALOGUE_H_
#define ADD_ENTRY_DIALOGUE_DIALOGUE_H_

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "table/table_splice.h"

namespace add_entry {

// What handleArguments returns when the dialogue is to run.
constexpr int kRunDialogue = -1;

// What the command line asks of the new entry beyond the dialogue's
// answers.
struct EntryOptions {
  std::optional<int32_t> form;  // --form=N: an alternative form's entry.
};

// Takes add-entry's command line, `args` without the program's name: with
// none, or only --form=N (or --form N, N a whole number from 0 to
// 2147483647, which goes to *options), returns kRunDialogue; --help and
// --version alone print to `out` and give 0; anything else is a usage
// error, said on `err`, and gives 2.
int handleArguments(const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err, EntryOptions* options);

// Runs the whole dialogue: asks the questions on `out`, reads the answers
// from `in` and writes the table of `folder` with the new entry to
// `folder`/out, copying the table in blocks of at most `blockSize` bytes. A
// problem goes to `err` as one line. Returns the exit status: 0 when the output
// table was replaced and the completion message printed; 1 otherwise, when
// no table was written unless the line says the new table is in place.
// Sets `in` to throw on its bad state: a read error of the console
// (ConsoleReadError) or a lack of memory is then reported like any problem.
// `options` shape the entry beside the answers.
int runDialogue(std::istream& in, std::ostream& out, std::ostream& err,
                const std::string& folder, size_t blockSize = kCopyBlockSize,
                const EntryOptions& options = {});

// Each writes `prompt` to `out`, flushes it, and reads one whitespace-
// delimited answer from `in` with the stream's own formatted read. Once `in`
// has failed or ended nothing more is read, and the answer is 0 (or empty).
int32_t askNumber(std::istream& in, std::ostream& out, const char* prompt);
uint32_t askLineNumber(std::istream& in, std::ostream& out, const char* prompt);
std::string askWord(std::istream& in, std::ostream& out, const char* prompt);
// The code is 1 for yes and 2 for no; anything else is not a valid choice.
int32_t askChoice(std::istream& in, std::ostream& out, const char* prompt);

}  // namespace add_entry

#endif  // ADD_ENTRY_DIALOGUE_DIALOGUE_H_
