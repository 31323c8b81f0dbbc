#include "entry_lines/rows.h"

#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <string_view>

namespace add_entry {

namespace {

constexpr size_t kSpeciesWidth = 7;  // "species"

size_t digits(uint64_t n) { return std::to_string(n).size(); }

void padRight(std::string* row, std::string_view text, size_t width) {
  row->append(text);
  if (text.size() < width) row->append(width - text.size(), ' ');
}

void padLeft(std::string* row, std::string_view text, size_t width) {
  if (text.size() < width) row->append(width - text.size(), ' ');
  row->append(text);
}

// The bytes of a number of the table, as a place keeps them, and "...".
constexpr size_t kKeptNumber = 40;

// The decimal digits of 0 to 99, two a number.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536"
    "37383940414243444546474849505152535455565758596061626364656667686970717273"
    "7475767778798081828384858687888990919293949596979899";

// Writes `n` in decimal at `out`, which has room for 20 bytes, two digits
// at a time; returns the end of the digits. The bytes after them, up to
// the 20, are left undefined: the copy out is always 20 bytes, which the
// compiler makes a few moves rather than a call.
char* writeDecimal(char* out, uint64_t n) {
  char digits[40];
  char* const end = digits + 20;
  char* first = end;
  while (n >= 100) {
    first -= 2;
    memcpy(first, kDigitPairs + 2 * (n % 100), 2);
    n /= 100;
  }
  if (n >= 10) {
    first -= 2;
    memcpy(first, kDigitPairs + 2 * n, 2);
  } else {
    *--first = static_cast<char>('0' + n);
  }
  memcpy(out, first, 20);
  return out + (end - first);
}

}  // namespace

uint64_t entryGoesAfter(const Place& place) {
  return place.hasComma ? place.gap.firstOpen : 0;
}

std::string obstacleOf(const Place& place) {
  const uint64_t after = entryGoesAfter(place);
  const bool tooLarge = after - 1 > kLargestAnswer;
  if (after != 0 && !tooLarge) return "";
  const std::string line = std::to_string(place.lastLine);
  if (!place.hasComma) {
    if (!place.closeLineEnds) {
      return "add a ',' and a line break after the '}' on line " + line +
             " first";
    }
    return "add a ',' after the '}' on line " + line + " first, then answer " +
           std::to_string(place.lastLine - 1);
  }
  if (after == 0) {
    return std::string("no answer: line ") + line + " goes on after the " +
           (place.header ? "'['" : "','");
  }
  return "no answer: add-entry takes line numbers up to " +
         std::to_string(kLargestAnswer);
}

namespace {

// "true" or "false".
const char* truth(bool value) { return value ? "true" : "false"; }

// `text` as a JSON string, quoted.
std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\u%04x", c);
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + '"';
}

// A number of the table as JSON: its value where it is a whole number,
// else its text as a string; null where there is none.
std::string jsonNumber(const std::string& text) {
  if (text.empty()) return "null";
  int64_t value = 0;
  return wholeNumber(text, &value) ? std::to_string(value) : jsonString(text);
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

ColumnWidths::ColumnWidths(uint64_t largestLine)
    : answer(std::max<size_t>(6, digits(largestLine))),
      lines(std::max<size_t>(5, 2 * digits(largestLine) + 1)) {}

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
  // Rows are made for every entry of a table of any size: the common row
  // is put together in place, without a string a column, and appended
  // whole. Room for the widest numbers, the species and the variant:
  char row[size_t{3} * 20 + kKeptNumber + 64 + size_t{2} * kKeptNumber];
  char* p = row;
  auto pad = [&p](char* from, size_t width) {
    const size_t used = static_cast<size_t>(p - from);
    if (used < width) {
      memset(p, ' ', width - used);
      p += width - used;
    }
  };
  const std::string obstacle = obstacleOf(place);
  if (obstacle.empty()) {
    char digits[20];
    const size_t size = static_cast<size_t>(
        writeDecimal(digits, entryGoesAfter(place) - 1) - digits);
    if (size < widths.answer) {
      memset(p, ' ', widths.answer - size);
      p += widths.answer - size;
    }
    memcpy(p, digits, size);
    p += size;
  } else {
    memset(p, ' ', widths.answer - 1);
    p += widths.answer - 1;
    *p++ = '-';
  }
  *p++ = ' ';
  *p++ = ' ';
  char* from = p;
  p = writeDecimal(p, place.firstLine);
  *p++ = '-';
  p = writeDecimal(p, place.lastLine);
  pad(from, widths.lines);
  *p++ = ' ';
  *p++ = ' ';
  from = p;
  memcpy(p, place.species.data(), place.species.size());
  p += place.species.size();
  pad(from, kSpeciesWidth);
  *p++ = ' ';
  *p++ = ' ';
  char* const notes = p;
  if (place.header) {
    static const char kHeader[] = "before the first entry";
    memcpy(p, kHeader, sizeof kHeader - 1);
    p += sizeof kHeader - 1;
  } else {
    p = writeVariant(place, p);
  }
  if (!obstacle.empty()) {
    rows->append(row, static_cast<size_t>(p - row));
    if (p > notes) rows->append("; ");
    rows->append(obstacle);
    rows->push_back('\n');
    return;
  }
  // No trailing spaces: the last columns may be empty.
  while (p > row && p[-1] == ' ') --p;
  *p++ = '\n';
  rows->append(row, static_cast<size_t>(p - row));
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
      return "answer\tfirst_line\tlast_line\tspecies\tform\tfemale\tshiny\t"
             "lgpe\treason\n";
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
      appendTsvRow(place, obstacleOf(place), rows);
      break;
    case ListingFormat::kJson:
      rows->append(anyRow_ ? ",\n  " : "\n  ");
      appendJsonPlace(place, obstacleOf(place), rows);
      break;
  }
  anyRow_ = true;
}

void ListingWriter::appendTsvRow(const Place& place, const std::string& reason,
                                 std::string* rows) const {
  const uint64_t after = reason.empty() ? entryGoesAfter(place) : 0;
  std::string row = after != 0 ? std::to_string(after - 1) : "";
  row += "\t" + std::to_string(place.firstLine) + "\t" +
         std::to_string(place.lastLine) + "\t" + place.species + "\t" +
         place.form + "\t" + truth(place.female) + "\t" + truth(place.shiny) +
         "\t" + truth(place.lgpe) + "\t" + reason + "\n";
  rows->append(row);
}

void ListingWriter::appendJsonPlace(const Place& place,
                                    const std::string& reason,
                                    std::string* rows) const {
  const uint64_t after = reason.empty() ? entryGoesAfter(place) : 0;
  rows->append("{\"answer\": " +
               (after != 0 ? std::to_string(after - 1) : std::string("null")) +
               ", \"first_line\": " + std::to_string(place.firstLine) +
               ", \"last_line\": " + std::to_string(place.lastLine) +
               ", \"species\": " + jsonNumber(place.species) + ", \"form\": " +
               jsonNumber(place.form) + ", \"female\": " + truth(place.female) +
               ", \"shiny\": " + truth(place.shiny) +
               ", \"lgpe\": " + truth(place.lgpe) + ", \"reason\": " +
               (reason.empty() ? std::string("null") : jsonString(reason)) +
               "}");
}

std::string ListingWriter::tail(const InOrder* inOrder) const {
  // Where the entries are out of order there is no such place.
  const std::string notInOrder = "the entries are not in order of species";
  std::string reason;
  if (inOrder != nullptr) {
    reason = inOrder->inOrder ? obstacleOf(inOrder->place) : notInOrder;
  }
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
      if (!inOrder->inOrder) return "\t\t\t\t\t\t\t\t" + reason + "\n";
      std::string row;
      appendTsvRow(inOrder->place, reason, &row);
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
