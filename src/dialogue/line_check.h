#ifndef ADD_ENTRY_DIALOGUE_LINE_CHECK_H_
#define ADD_ENTRY_DIALOGUE_LINE_CHECK_H_

#include <cstdint>
#include <string>

#include "reader/insertion_check.h"

namespace add_entry {

// Works out where the answer to the line question puts the new entry.
// `fd` is the table, a regular file of `size` bytes when it was opened,
// read with pread from its start, no further than a byte past `size`; the
// new entry goes after line `line` (counting from 1). Throws std::bad_alloc
// when memory runs out. Meant to run while another thread copies the head,
// for which it leaves a worker out.
Insertion checkLine(int fd, uint64_t size, uint64_t line);

// Whether line `line` of the table `fd` ends in its first 16 KiB, where
// checking it takes less time than starting a thread does.
bool lineNearStart(int fd, uint64_t line);

// checkLine() for a line that lineNearStart() found near the start: it
// reads in small blocks, for which a buffer is quicker to make.
Insertion checkLineNearStart(int fd, uint64_t size, uint64_t line);

// What to say of an answer `n` to the line question, whose line n+1 is
// where `insertion` says: sets *refusal (the reason no table is written) or
// *warning (that the place could not be checked), or neither for an answer
// that keeps the table whole. `table` names the table in the text.
void judgeInsertion(const Insertion& insertion, uint32_t n,
                    const std::string& table, std::string* refusal,
                    std::string* warning);

}  // namespace add_entry

#endif  // ADD_ENTRY_DIALOGUE_LINE_CHECK_H_
