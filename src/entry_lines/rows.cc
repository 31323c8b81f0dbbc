#include "entry_lines/rows.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "reader/json_text.h"

namespace add_entry {

namespace {

constexpr size_t kSpeciesWidth = 7;  // "species"

void padRight(std::string* row, std::string_view text, size_t width) {
  row->append(text);
  if (text.size() < width) row->append(width - text.size(), ' ');
}

void padLeft(std::string* row, std::string_view text, size_t width) {
  if (text.size() < width) row->append(width - text.size(), ' ');
  row->append(text);
}

// The decimal digits of 0 to 99, two a number.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

// 10^k for k from 0 to 19.
constexpr std::array<uint64_t, 20> kPowersOfTen = [] {
  std::array<uint64_t, 20> powers{};
  uint64_t power = 1;
  for (uint64_t& each : powers) {
    each = power;
    power *= 10;  // Wraps once, past the last, harmlessly.
  }
  return powers;
}();

// The number of decimal digits of `n`, from the number of its bits: a
// number of b bits has floor(b * log10(2)) digits, or one more.
size_t decimalDigits(uint64_t n) {
  const int bits = 64 - __builtin_clzll(n | 1);
  const size_t fewer = static_cast<size_t>(bits * 1233) >> 12;
  return std::max<size_t>(1, fewer + (n >= kPowersOfTen[fewer] ? 1 : 0));
}

// Writes `n` in decimal so that its last digit comes just before `end`,
// two digits at a time from the last; returns where its first digit is.
// The digits go straight to their place: put together elsewhere and
// copied, the copy's loads waited for the stores of the digits, which made
// up most of the time spent on a row.
char* writeDecimalBefore(char* end, uint64_t n) {
  char* p = end;
  // Four digits a division: a line number has seven or eight digits in a
  // table of some hundreds of megabytes.
  while (n >= 10000) {
    const uint64_t rest = n / 10000;
    const auto four = static_cast<size_t>(n - rest * 10000);
    p -= 4;
    memcpy(p, kDigitPairs + 2 * (four / 100), 2);
    memcpy(p + 2, kDigitPairs + 2 * (four % 100), 2);
    n = rest;
  }
  if (n >= 100) {
    p -= 2;
    memcpy(p, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    p -= 2;
    memcpy(p, kDigitPairs + 2 * n, 2);
  } else {
    *--p = static_cast<char>('0' + n);
  }
  return p;
}

// Writes `n` in decimal at `out`; returns the end of the digits.
char* writeDecimal(char* out, uint64_t n) {
  char* const end = out + decimalDigits(n);
  writeDecimalBefore(end, n);
  return end;
}

// A row put together in place and appended whole: for a table of any size,
// a string a column cost more than the row's text.
class RowText {
 public:
  // Room for `most` bytes.
  explicit RowText(size_t most)
      : start_(most <= sizeof local_ ? local_ : grown(most)), end_(start_) {}
  RowText(const RowText&) = delete;
  RowText& operator=(const RowText&) = delete;

  char* start() const { return start_; }
  // Where the row ends, for text written straight into it.
  void endAt(char* end) { end_ = end; }

  RowText& add(std::string_view text) {
    end_ = std::copy(text.begin(), text.end(), end_);
    return *this;
  }
  RowText& add(char c) {
    *end_++ = c;
    return *this;
  }
  RowText& addDecimal(uint64_t n) {
    end_ = writeDecimal(end_, n);
    return *this;
  }
  void appendTo(std::string* rows) const {
    rows->append(start_, static_cast<size_t>(end_ - start_));
  }

 private:
  char* grown(size_t most) {
    grown_.resize(most);
    return grown_.data();
  }

  // Room for the rows of most tables, whose numbers are short.
  char local_[512];
  std::string grown_;
  char* start_;
  char* end_;
};

// Room for all of a TSV or JSON row but its texts, which are added to it.
constexpr size_t kRowFrame = 320;

// "true" or "false".
std::string_view truth(bool value) { return value ? "true" : "false"; }

// `text` as a JSON string, quoted: always UTF-8, as a table's name may be
// any bytes.
std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  appendStringBody(text, NonAscii::kUtf8Only, &quoted);
  return quoted + '"';
}

// Adds a number of the table as JSON: its value where it is a whole number,
// else its text as a string; null where there is none.
void addJsonNumber(const std::string& text, RowText* row) {
  int64_t value = 0;
  if (text.empty()) {
    row->add("null");
  } else if (wholeNumber(text, &value)) {
    if (value < 0) row->add('-');
    row->addDecimal(value < 0 ? 0 - static_cast<uint64_t>(value)
                              : static_cast<uint64_t>(value));
  } else {
    row->add(jsonString(text));
  }
}

}  // namespace

bool wholeNumber(const std::string& text, int64_t* value) {
  const char* p = text.c_str();
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  }
  uint64_t magnitude = 0;
  const char* end = text.c_str() + text.size();
  const auto [stop, error] = std::from_chars(p, end, magnitude, base);
  if (error != std::errc() || stop != end || stop == p ||
      magnitude > uint64_t{INT64_MAX}) {
    return false;
  }
  *value = negative ? -static_cast<int64_t>(magnitude)
                    : static_cast<int64_t>(magnitude);
  return true;
}

bool numberValue(const std::string& text, double* value) {
  if (text.empty()) return false;
  // strtod reads every form a table's number takes, hex included, and
  // rounds as a JSON5 reader does; the C locale's decimal point is '.'.
  char* end = nullptr;
  *value = strtod(text.c_str(), &end);
  return end == text.c_str() + text.size();
}

ColumnWidths::ColumnWidths(uint64_t largestLine)
    : answer(std::max<size_t>(6, decimalDigits(largestLine))),
      lines(std::max<size_t>(5, 2 * decimalDigits(largestLine) + 1)) {}

std::string listingTitles(const ColumnWidths& widths) {
  std::string row;
  padLeft(&row, "answer", widths.answer);
  row += "  ";
  padRight(&row, "lines", widths.lines);
  row += "  ";
  padRight(&row, "species", kSpeciesWidth);
  row += "  variant\n";
  return row;
}

void appendListingRow(const Place& place, const ColumnWidths& widths,
                      std::string* rows) {
  // The blanks go first, with one fill, then each column at its start.
  const size_t linesAt = widths.answer + 2;
  const size_t speciesAt = linesAt + widths.lines + 2;
  const size_t notesAt =
      speciesAt + std::max(kSpeciesWidth, place.species.size()) + 2;
  RowText text(notesAt + variantSize(place) + 1);
  char* const row = text.start();
  memset(row, ' ', notesAt);
  // Most places have an answer, and no reason to make.
  const uint64_t after = entryGoesAfter(place);
  const bool answered = answerable(after);
  if (answered) {
    writeDecimalBefore(row + widths.answer, after - 1);
  } else {
    row[widths.answer - 1] = '-';
  }
  char* p = writeDecimal(row + linesAt, place.firstLine);
  *p++ = '-';
  p = writeDecimal(p, place.lastLine);
  // No trailing blanks: the row ends with the last column that has text.
  char* end = p;
  if (!place.species.empty()) {
    end =
        std::copy(place.species.begin(), place.species.end(), row + speciesAt);
  }
  char* const notes = row + notesAt;
  if (place.header) {
    static const char kHeader[] = "before the first entry";
    memcpy(notes, kHeader, sizeof kHeader - 1);
    p = notes + sizeof kHeader - 1;
  } else {
    p = writeVariant(place, notes);
  }
  if (p > notes) end = p;
  if (!answered) {
    // The reason stands in the variant's column, after the variant.
    rows->append(row, static_cast<size_t>(p - row));
    if (p > notes) rows->append("; ");
    rows->append(obstacleOf(place));
    rows->push_back('\n');
    return;
  }
  *end++ = '\n';
  text.endAt(end);
  text.appendTo(rows);
}

std::string ListingWriter::head(const std::string& table, uint64_t entries,
                                uint64_t lines) const {
  switch (format_) {
    case ListingFormat::kText:
      return table + ": " + std::to_string(entries) +
             (entries == 1 ? " entry, " : " entries, ") +
             std::to_string(lines) + (lines == 1 ? " line\n" : " lines\n") +
             listingTitles(widths_);
    case ListingFormat::kTsv:
      return std::string(
                 "answer\tfirst_line\tlast_line\tspecies\tform\tfemale\t"
                 "shiny\tlgpe\treason") +
             (bySpecies_ ? "\trow\n" : "\n");
    case ListingFormat::kJson:
      return "{\"table\": " + jsonString(table) +
             ", \"entries\": " + std::to_string(entries) +
             ", \"lines\": " + std::to_string(lines) + ", \"places\": [";
  }
  return "";
}

void ListingWriter::appendRow(const Place& place, std::string* rows) {
  switch (format_) {
    case ListingFormat::kText:
      appendListingRow(place, widths_, rows);
      break;
    case ListingFormat::kTsv:
      appendTsvRow(place, obstacleOf(place), "place", rows);
      break;
    case ListingFormat::kJson:
      rows->append(anyRow_ ? ",\n  " : "\n  ");
      appendJsonPlace(place, obstacleOf(place), rows);
      break;
  }
  anyRow_ = true;
}

void ListingWriter::appendTsvRow(const Place& place, const std::string& reason,
                                 std::string_view kind,
                                 std::string* rows) const {
  const uint64_t after = reason.empty() ? entryGoesAfter(place) : 0;
  RowText row(kRowFrame + place.species.size() + place.form.size() +
              reason.size());
  if (after != 0) row.addDecimal(after - 1);
  row.add('\t').addDecimal(place.firstLine).add('\t');
  row.addDecimal(place.lastLine).add('\t').add(place.species).add('\t');
  row.add(place.form).add('\t').add(truth(place.female)).add('\t');
  row.add(truth(place.shiny)).add('\t').add(truth(place.lgpe)).add('\t');
  row.add(reason);
  if (bySpecies_) row.add('\t').add(kind);
  row.add('\n').appendTo(rows);
}

void ListingWriter::appendJsonPlace(const Place& place,
                                    const std::string& reason,
                                    std::string* rows) const {
  const uint64_t after = reason.empty() ? entryGoesAfter(place) : 0;
  // A text as a JSON string takes at most six bytes a byte.
  RowText row(kRowFrame +
              6 * (place.species.size() + place.form.size() + reason.size()));
  row.add("{\"answer\": ");
  if (after != 0) {
    row.addDecimal(after - 1);
  } else {
    row.add("null");
  }
  row.add(", \"first_line\": ").addDecimal(place.firstLine);
  row.add(", \"last_line\": ").addDecimal(place.lastLine);
  row.add(", \"species\": ");
  addJsonNumber(place.species, &row);
  row.add(", \"form\": ");
  addJsonNumber(place.form, &row);
  row.add(", \"female\": ").add(truth(place.female));
  row.add(", \"shiny\": ").add(truth(place.shiny));
  row.add(", \"lgpe\": ").add(truth(place.lgpe)).add(", \"reason\": ");
  row.add(reason.empty() ? "null" : jsonString(reason)).add('}');
  row.appendTo(rows);
}

std::string inOrderObstacle(const InOrder& inOrder) {
  // Where the entries are out of order there is no such place.
  return inOrder.inOrder ? obstacleOf(inOrder.place)
                         : "the entries are not in order of species";
}

std::string ListingWriter::tail(const InOrder* inOrder) const {
  const std::string reason =
      inOrder != nullptr ? inOrderObstacle(*inOrder) : "";
  switch (format_) {
    case ListingFormat::kText: {
      if (inOrder == nullptr) return "";
      if (!reason.empty())
        return "in order of species: no answer, " + reason + "\n";
      const Place& place = inOrder->place;
      std::string where =
          place.header ? "before the first entry"
                       : "after the entry of species " + place.species +
                             " on lines " + std::to_string(place.firstLine) +
                             "-" + std::to_string(place.lastLine);
      return "in order of species: answer " +
             std::to_string(entryGoesAfter(place) - 1) +
             " puts the new entry " + where + "\n";
    }
    case ListingFormat::kTsv: {
      if (inOrder == nullptr) return "";
      if (!inOrder->inOrder) {
        return "\t\t\t\t\t\t\t\t" + reason + "\tin_order\n";
      }
      std::string row;
      appendTsvRow(inOrder->place, reason, "in_order", &row);
      return row;
    }
    case ListingFormat::kJson: {
      std::string text = anyRow_ ? "\n]" : "]";
      if (inOrder != nullptr) {
        text += ", \"in_order\": ";
        if (inOrder->inOrder) {
          appendJsonPlace(inOrder->place, reason, &text);
        } else {
          text += "{\"answer\": null, \"reason\": " + jsonString(reason) + "}";
        }
      }
      return text + "}\n";
    }
  }
  return "";
}

}  // namespace add_entry
