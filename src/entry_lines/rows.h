#ifndef ADD_ENTRY_ENTRY_LINES_ROWS_H_
#define ADD_ENTRY_ENTRY_LINES_ROWS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "reader/place.h"
#include "reader/place_words.h"

namespace add_entry {

// The widths of the listing's number columns, wide enough for any line
// number up to `largestLine`.
struct ColumnWidths {
  explicit ColumnWidths(uint64_t largestLine);
  size_t answer;
  size_t lines;
};

// The listing's column titles, and one row a place, each ending in "\n".
std::string listingTitles(const ColumnWidths& widths);
void appendListingRow(const Place& place, const ColumnWidths& widths,
                      std::string* rows);

// The forms of the listing: the columns for people, tab-separated values
// with a header row, or one JSON document.
enum class ListingFormat { kText, kTsv, kJson };

// The place that keeps the entries in order of species, for --species: the
// last entry whose species is at most the one asked for, or the header
// when there is none; not found where the entries are not in order.
struct InOrder {
  bool inOrder = true;
  Place place;
};

// Why no answer keeps the entries in order of species at `inOrder`, or ""
// when one does.
std::string inOrderObstacle(const InOrder& inOrder);

// Writes the listing in one format: the head, the rows in the table's
// order, and the tail, each appended to a text that goes out as it is.
class ListingWriter {
 public:
  // `bySpecies`: the listing is for --species, whose TSV has a last column
  // "row" telling the places ("place") from the place in order of species
  // ("in_order").
  ListingWriter(ListingFormat format, const ColumnWidths& widths,
                bool bySpecies)
      : format_(format), widths_(widths), bySpecies_(bySpecies) {}

  // Before the rows: what the table holds, and the titles.
  std::string head(const std::string& table, uint64_t entries,
                   uint64_t lines) const;
  void appendRow(const Place& place, std::string* rows);
  // After the rows: the place in order of species, where one was asked
  // for, and the end of the document.
  std::string tail(const InOrder* inOrder) const;

 private:
  void appendTsvRow(const Place& place, const std::string& reason,
                    std::string_view kind, std::string* rows) const;
  void appendJsonPlace(const Place& place, const std::string& reason,
                       std::string* rows) const;

  ListingFormat format_;
  ColumnWidths widths_;
  bool bySpecies_;
  bool anyRow_ = false;
};

// A number as the table writes it (decimal or hex, with a sign), as a
// value; false for one that is no whole number (Infinity, 1.5).
bool wholeNumber(const std::string& text, int64_t* value);

// A number as the table writes it (decimal, hex, Infinity or NaN, with a
// sign), as a JSON5 reader reads it: the nearest double. False for a text
// that is no number, such as the empty one of a place with no species.
bool numberValue(const std::string& text, double* value);

}  // namespace add_entry

#endif  // ADD_ENTRY_ENTRY_LINES_ROWS_H_
