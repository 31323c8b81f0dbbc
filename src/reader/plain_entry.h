#ifndef ADD_ENTRY_READER_PLAIN_ENTRY_H_
#define ADD_ENTRY_READER_PLAIN_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reader/place.h"

namespace add_entry {

// How much of a number or a string the readers keep: enough to compare
// with the few names they look for and to show a species.
constexpr size_t kKeptBytes = 32;

// The keys the readers look for.
enum class Key {
  kOther,
  kMetadata,
  kAnimations,
  kSpecies,
  kGender,
  kShiny,
  kForm,
  kName
};

Key keyOf(std::string_view key);

// How many bytes past `end` scanPlainEntry may load (and ignore).
constexpr size_t kPlainScanOverread = 64;

// The most lists and objects, the entry's own among them, that
// scanPlainEntry reads nested; deeper entries are left to the careful reader.
constexpr int kPlainMaxDepth = 32;

// What scanPlainEntry found of one entry.
struct PlainEntry {
  size_t size = 0;        // Up to and including the entry's closing '}'.
  uint64_t newlines = 0;  // The "\n" bytes among them.
  // The offset just past the last of those "\n"; 0 when there is none.
  size_t lineStart = 0;
  // species, form, female, shiny and lgpe, as the careful reader sets them.
  Place fields;
};

// What lies between an entry and the next one, when that is a ',' among
// blanks: the reader need not look at those bytes.
struct Separator {
  bool known = false;
  uint64_t size = 0;            // From the entry's '}' to the next entry's '{'.
  uint64_t newlinesBefore = 0;  // The "\n" bytes before the ','.
  uint64_t newlinesAfter = 0;   // The "\n" bytes after it.
  // The offset from the '}' just past the last of them.
  uint64_t lineStart = 0;
};

// Reads the entry at `begin` when it is written in the plain form nearly
// every table uses: keys that are words or strings, strings in double
// quotes without escapes, integers, true, false and null, and spaces, tabs
// and line ends between them; no entry inside it. It looks at 64 bytes at a
// time, many tokens at once, rather than at each byte in turn.
//
// Returns false, having found nothing, at anything else, or when the entry
// does not end before `end`: the careful reader then reads it, and says
// what is wrong if anything is. On true, the entry means to the listing
// exactly what the careful reader would make of it.
//
// The bytes up to end + kPlainScanOverread must be readable.
bool scanPlainEntry(const char* begin, const char* end, PlainEntry* entry);

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_PLAIN_ENTRY_H_
