/*
 * Words a Place for messages as strings built from its fields alone. obstacleOf() takes the line
 * from entryGoesAfter() and explains why it has no answer, while entryOf() joins the phrases of
 * speciesOf() and linesOf().
 */
#include "reader/place_words.h"

namespace add_entry {

uint64_t entryGoesAfter(const Place& place) {
  return place.hasComma ? place.gap.firstOpen : 0;
}

std::string obstacleOf(const Place& place) {
  const uint64_t after = entryGoesAfter(place);
  if (answerable(after)) return "";
  const std::string line = std::to_string(place.lastLine);
  if (!place.hasComma) {
    // Where the line ends after the '}', the answer is known.
    return commaAdvice(place, "the") + " first" +
           (place.closeLineEnds
                ? ", then answer " + std::to_string(place.lastLine - 1)
                : "");
  }
  if (after == 0) {
    return std::string("no answer: line ") + line + " goes on after the " +
           (place.header ? "'['" : "','");
  }
  // Only a line above 4294967296 gets here, since the answer is one less than the line.
  return "no answer: add-entry takes line numbers up to " +
         std::to_string(kLargestAnswer);
}

std::string commaAdvice(const Place& last, const char* whose) {
  return std::string("add a ','") +
         (last.closeLineEnds ? "" : " and a line break") + " after " + whose +
         " '}' on line " + std::to_string(last.lastLine);
}

std::string linesOf(uint64_t first, uint64_t last) {
  return first == last
             ? "line " + std::to_string(first)
             : "lines " + std::to_string(first) + "-" + std::to_string(last);
}

std::string speciesOf(const Place& place) {
  std::string text = "species " + place.species;
  std::string variant;
  appendVariant(place, &variant);
  return variant.empty() ? text : text + ", " + variant;
}

std::string entryOf(const Place& place) {
  return "the entry of " + speciesOf(place) + " (" +
         linesOf(place.openLine, place.closeLine) + ")";
}

}  // namespace add_entry
