#ifndef ADD_ENTRY_READER_PLACE_WORDS_H_
#define ADD_ENTRY_READER_PLACE_WORDS_H_

#include <cstdint>
#include <string>

#include "reader/place.h"

namespace add_entry {

// What both programs say of a place, in the same words: add-entry in its
// verdict on an answer, entry-lines in its listing. Lines count from 1.

// The largest line number add-entry's line question takes: its answer is
// an unsigned 32-bit number.
constexpr uint64_t kLargestAnswer = UINT32_MAX;

// The line after which a new entry goes at the place: the first open line
// after the separator, which a block comment may push further down; 0 when
// there is none. The answer to add-entry's line question is one less.
uint64_t entryGoesAfter(const Place& place);

// Whether a new entry put after line `after` (0 for none) can be asked
// for: add-entry's line question takes up to kLargestAnswer.
inline bool answerable(uint64_t after) {
  return after != 0 && after - 1 <= kLargestAnswer;
}

// What stops the place from having an answer, or "" when nothing does.
std::string obstacleOf(const Place& place);

// How to give a last entry with no ',' after it one: "add a ','", then
// " and a line break" where the line goes on after its '}', then " after
// WHOSE '}' on line L", `whose` being "its" or "the".
std::string commaAdvice(const Place& last, const char* whose);

// "line 5" or "lines 5-9".
std::string linesOf(uint64_t first, uint64_t last);

// "species 25, female shiny": the species and the variant, which with its
// own lines tell an entry from the others of its species.
std::string speciesOf(const Place& place);

// "the entry of species 25, female shiny (lines 75-99)", its own lines from
// its '{' to its '}'.
std::string entryOf(const Place& place);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_PLACE_WORDS_H_
