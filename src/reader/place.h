#ifndef ADD_ENTRY_READER_PLACE_H_
#define ADD_ENTRY_READER_PLACE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace add_entry {

// The white space and comments after a separator, up to the next element of
// the entry list or its ']': where a new entry can go. A line is open when
// its "\n" lies in the gap outside any comment, so that the text after it
// starts in the gap too: a new entry lands between the elements when put
// after an open line.
struct Gap {
  uint64_t firstOpen = 0;  // The first open line; 0 when there is none.
  uint64_t lastOpen = 0;   // The last open line; 0 when there is none.
  // The gap runs from the separator's line to the line of the token after
  // it: the "\n" of each line from startLine to endLine - 1 lies in it,
  // open or inside a comment. Both are 0 where there is no gap.
  uint64_t startLine = 0;
  uint64_t endLine = 0;
};

// Told of the open lines of the entry list's gaps, a run of consecutive
// open lines at a time, in the table's order; each gap's runs come before
// the place whose gap it is is handed to the sink.
class GapObserver {
 public:
  virtual ~GapObserver() = default;
  virtual void openLines(uint64_t first, uint64_t last) = 0;
};

// One place where add-entry can put a new entry: after the table's header
// (the place before the first entry) or after an entry. Lines count from 1,
// as add-entry counts them: a line ends at "\n".
struct Place {
  // A constructor of its own rather than the default: a place is made at
  // every entry, and value-initialising it would zero it first with a
  // string store that is slow to start.
  Place() {}  // NOLINT(modernize-use-equals-default)

  // Which entry: 1 for the first, 0 for the header.
  uint64_t number = 0;
  // The lines of the header or of the entry. An entry's lines start right
  // after the place before it, so a blank line in front of it is its own.
  uint64_t firstLine = 0;
  // The line that holds the separator after the header or the entry: the
  // entry list's '[', the ',' after the entry, or, for a last entry with no
  // ',' after it, its closing '}'. A new entry goes right after this line.
  uint64_t lastLine = 0;
  // The lines of the entry's own '{' and '}'; 0 for the header.
  uint64_t openLine = 0;
  uint64_t closeLine = 0;
  // What follows the separator, and so which lines a new entry can follow;
  // empty for a last entry with no ','.
  Gap gap;

  // The entry's fields; empty for the header. Numbers are kept as written,
  // cut to a few dozen bytes.
  std::string species;
  std::string form;  // Empty unless the entry has a Form other than 0.

  // The flags last, together: a chunk's read keeps hundreds of places.
  bool header = false;  // The place before the first entry.
  // False for a last entry that has no ',' after it.
  bool hasComma = true;
  // For a last entry with no ',': only white space and comments that end
  // on the same line follow its '}', so that a ',' added after the '}'
  // ends the line.
  bool closeLineEnds = true;
  bool female = false;  // Gender: "Female".
  bool shiny = false;   // Shiny: true.
  bool lgpe = false;    // An Animations list without a "camp" element.
};

// Appends "female", "shiny", "form N" and "LGPE" to *text, as they apply
// to the entry, with a space between; nothing for a plain entry and for the
// header.
void appendVariant(const Place& place, std::string* text);

// The same written at `out`, which has room for variantSize(place) bytes;
// returns the end of what it wrote.
char* writeVariant(const Place& place, char* out);
inline size_t variantSize(const Place& place) {
  return sizeof "female shiny form  LGPE" + place.form.size();
}

// What a sink says of a place it took.
enum class Take {
  kGoOn,    // The next place, please.
  kEnough,  // The sink has what it wanted: the read ends there.
  kFailed,  // The sink cannot go on, for the reason it gave.
};

// Takes the places as the reader finds them, in the table's order.
class PlaceSink {
 public:
  virtual ~PlaceSink() = default;
  // Sets *err where it returns kFailed.
  virtual Take take(const Place& place, std::string* err) = 0;
};

struct TableSummary {
  uint64_t entries = 0;
  uint64_t lines = 0;  // A last line without "\n" counts.
};

// Why a table was not read as well-formed.
struct TableError {
  // True when the text itself is at fault, at `line` and `column` (both
  // counting from 1, the column in bytes). False when the bytes could not
  // be read or the sink refused a place; `message` is then the reason.
  bool inText = false;
  uint64_t line = 0;
  uint64_t column = 0;
  std::string message;  // For the text: "expected ..., found ...".
  // The text was read to its end without finding an entry list.
  bool noEntryList = false;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_PLACE_H_
