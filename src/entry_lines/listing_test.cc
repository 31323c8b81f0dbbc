/*
 * Checks the entry-lines command from two sides. The Listing tests pass arguments to runEntryLines
 * and compare its exit status, standard output and error text, reading the example table or small
 * tables written to a scratch folder. The Rows tests fill in a Place by hand and hold the row
 * writers to expected text, with no table read. For text rows that expectation comes from
 * plainRow, a simple second way of building the same row. In the rows that have one, the answer is
 * one less than the line the new entry goes after.
 */
#include "entry_lines/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "entry_lines/rows.h"
#include "testing/scratch_folder.h"

namespace add_entry {
namespace {

struct Result {
  int status;
  std::string out;
  std::string err;
};

// Leaves outFd at its default of -1, so the whole listing passes through the string stream and can
// be compared.
Result run(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = runEntryLines(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Listing, TheSampleTable) {
  const Result result = run({ADD_ENTRY_EXAMPLES "/poke_resource_table.json"});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(ADD_ENTRY_EXAMPLES
            "/poke_resource_table.json: 6 entries, 142 lines\n"
            "answer  lines      species  variant\n"
            "     5  1-6                 before the first entry\n"
            "    27  7-28       1\n"
            "    50  29-51      3        female\n"
            "    73  52-74      25       shiny\n"
            "    98  75-99      25       female shiny\n"
            "   121  100-122    52       form 1\n"
            "   139  123-140    133      LGPE\n",
            result.out);
}

TEST(Listing, CommentsQuotesCarriageReturnsAndPlacesWithNoAnswer) {
  ScratchFolder folder;
  const char* const kLines[] = {
      "// A table with another header",
      "{",
      "  'Title': 'variety',   /* quoted keys */",
      "  List: [ // the entries",
      "    {Metadata: {Species: 7, Form: 2}, Animations: [{Name: 'battle'}]},",
      ("    {Metadata: {\"Species\": 8, Form: 0}, Animations: [{Name: "
       "\"camp\"}]}, {"),
      "      Metadata: {Species: 9}",
      "    }, /* spans",
      "    */",
      "    {Metadata: {Species: 10, Gender: 'Female', Shiny: true}}",
      "  ]",
      "}",
  };
  std::string table;
  // Each "\r\n" must count as one line end, and the last one must not open a further line: the
  // twelve strings give "12 lines".
  for (const char* line : kLines) table += std::string(line) + "\r\n";
  folder.write("t.json", table);
  const Result result = run({folder.at("t.json")});
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_EQ(folder.at("t.json") + ": 4 entries, 12 lines\n" +
                "answer  lines    species  variant\n"
                "     3  1-4               before the first entry\n"
                "     4  5-5      7        form 2 LGPE\n"
                "     -  6-6      8        no answer: line 6 goes on after "
                "the ','\n"
                // The comment after the ',' ends on line 9: a new entry goes
                // after that line.
                "     8  6-8      9\n"
                "     -  9-10     10       female shiny; add a ',' after the "
                "'}' on line 10 first, then answer 9\n",
            result.out);
}

TEST(Listing, ATableOnOneLineHasNoAnswer) {
  ScratchFolder folder;
  folder.write("t.json", "[{Metadata: {Species: 1}}, ]");
  const Result result = run({folder.at("t.json")});
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(folder.at("t.json") + ": 1 entry, 1 line\n" +
                "answer  lines  species  variant\n"
                "     -  1-1             before the first entry; no answer: "
                "line 1 goes on after the '['\n"
                "     -  1-1    1        no answer: line 1 goes on after the "
                "','\n",
            result.out);
}

TEST(Listing, ErrorsAndOptions) {
  ScratchFolder folder;
  folder.write("bad.json", "{\n  a: [1 2]\n}\n");
  // A usage error is one line naming the problem, then where help is.
  const std::string usage = "Try 'entry-lines --help'.\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // A prefix of standard output.
    std::string err;
  };
  const Case kCases[] = {
      {{folder.at("bad.json")},
       1,
       "",
       folder.at("bad.json") + ":2:9: expected ',' or ']', found '2'\n"},
      {{folder.at("none.json")},
       1,
       "",
       "entry-lines: cannot read " + folder.at("none.json") +
           ": No such file or directory\n"},
      {{folder.path()},
       1,
       "",
       "entry-lines: cannot read " + folder.path() + ": Is a directory\n"},
      {{"--version"},
       0,
       "entry-lines " ADD_ENTRY_VERSION
       "\nCopyright (C) 2026 the add-entry developers\nLicense MIT: ",
       ""},
      {{"--help"}, 0, "Usage: entry-lines [--format=", ""},
      {{"-h"}, 0, "Usage: entry-lines [--format=", ""},
      {{"--format=xml"},
       2,
       "",
       "entry-lines: unknown format 'xml': text, tsv or json\n" + usage},
      {{"--species=1.5"},
       2,
       "",
       "entry-lines: --species takes a species number, not '1.5'\n" + usage},
      {{"--species", "-"},
       2,
       "",
       "entry-lines: --species takes a species number, not '-'\n" + usage},
      // Each option with a value names its = form where the value is missing.
      {{"--species"},
       2,
       "",
       "entry-lines: --species needs a species number: --species=N\n" + usage},
      {{"--format"},
       2,
       "",
       "entry-lines: --format needs a format: --format=text, tsv or json\n" +
           usage},
      {{"--format", "xml"},
       2,
       "",
       "entry-lines: unknown format 'xml': text, tsv or json\n" + usage},
      {{"--formats=tsv"},
       2,
       "",
       "entry-lines: unknown option '--formats=tsv'\n" + usage},
      {{"-x"}, 2, "", "entry-lines: unknown option '-x'\n" + usage},
      {{"--versions"},
       2,
       "",
       "entry-lines: unknown option '--versions'\n" + usage},
      {{"a", "b"}, 2, "", "entry-lines: too many tables given\n" + usage},
      {{"--", "-x"},
       1,
       "",
       "entry-lines: cannot read -x: No such file or directory\n"},
  };
  for (const Case& c : kCases) {
    const Result result = run(c.args);
    // The first argument labels a failure, so a case must have at least one.
    EXPECT_EQ(c.status, result.status) << c.args[0];
    // Compares only as many characters as the case gives, so an empty `out` asks nothing of
    // standard output.
    EXPECT_EQ(c.out, result.out.substr(0, c.out.size())) << c.args[0];
    EXPECT_EQ(c.err, result.err) << c.args[0];
  }
}

// A row written the plain way, to hold the fast one to: an answer that
// add-entry cannot take is a '-', and the reason follows the variant.
std::string plainRow(uint64_t answer, uint64_t first, uint64_t last,
                     const std::string& species, const std::string& variant,
                     const ColumnWidths& widths) {
  auto padded = [](const std::string& text, size_t width, bool left) {
    // The sizes are unsigned, so the difference is taken only where the text is shorter than its
    // column; a longer text gets no blanks and pushes the later columns right.
    const std::string blanks(text.size() < width ? width - text.size() : 0,
                             ' ');
    return left ? blanks + text : text + blanks;
  };
  const bool taken = answer <= kLargestAnswer;
  std::string row =
      padded(taken ? std::to_string(answer) : "-", widths.answer, true) + "  " +
      padded(std::to_string(first) + "-" + std::to_string(last), widths.lines,
             false) +
      "  " + padded(species, 7, false) + "  " + variant;
  // A row with no answer ends in its reason, so only the other kind has blanks to trim. That
  // trimming stops at the digits of the line range at the latest.
  if (!taken) {
    return row + (variant.empty() ? "" : "; ") +
           "no answer: add-entry takes line numbers up to 4294967295\n";
  }
  while (row.back() == ' ') row.pop_back();
  return row + "\n";
}

TEST(Rows, NumbersOfEveryLength) {
  // Each power of ten and the number before it, up to the largest number,
  // and the lines whose answers are the largest add-entry takes and the
  // first it does not.
  std::vector<uint64_t> numbers = {1, UINT64_MAX, kLargestAnswer + 1,
                                   kLargestAnswer + 2};
  for (uint64_t power = 10;; power *= 10) {
    numbers.push_back(power - 1);
    numbers.push_back(power);
    // Stops before the multiplication would overflow: 10^19 is the last power that fits in 64
    // bits, and it has been added by then.
    if (power > UINT64_MAX / 10) break;
  }
  for (const uint64_t n : numbers) {
    Place place;
    // Gives a first line of at least 1 and no greater than n, usually of another length than the
    // last line.
    place.firstLine = n / 3 + 1;
    place.lastLine = n;
    place.gap.firstOpen = n;
    // Parity and divisibility by three vary the row's ending. A power of ten gets a species and no
    // variant, the number before it gets "shiny" and no species, and 1 gets neither, so its row
    // must end right after "1-1".
    place.species = n % 2 == 0 ? "25" : "";
    place.shiny = n % 3 == 0;
    const std::string variant = place.shiny ? "shiny" : "";
    for (const uint64_t largest : {n, UINT64_MAX}) {
      const ColumnWidths widths(largest);
      // Six is the length of the title "answer", below which the column does not shrink.
      EXPECT_EQ(std::max<size_t>(6, std::to_string(largest).size()),
                widths.answer);
      std::string rows;
      appendListingRow(place, widths, &rows);
      EXPECT_EQ(
          plainRow(n - 1, place.firstLine, n, place.species, variant, widths),
          rows)
          << n << " in columns for " << largest;
    }
  }
}

TEST(Rows, NumbersAsWrittenInEachFormat) {
  // JSON has a whole number's value and any other number's text; TSV and
  // the text listing have the text as the table writes it, however long.
  struct Case {
    std::string written;
    std::string json;
  };
  // A whole number counts as one only up to INT64_MAX in magnitude, whatever its sign, so the hex
  // text for -2^63 stays a string while -9223372036854775807 is a number. "1.5" stays a string
  // because reading stops at the '.'. The 600 sevens need more than the 512 bytes a RowText holds
  // in itself, so they exercise its larger buffer.
  const Case kCases[] = {
      {"", "null"},
      {"25", "25"},
      {"-7", "-7"},
      {"+3", "3"},
      {"0x1F", "31"},
      {"-9223372036854775807", "-9223372036854775807"},
      {"-0x8000000000000000", "\"-0x8000000000000000\""},
      {"Infinity", "\"Infinity\""},
      {"1.5", "\"1.5\""},
      {"12345678901234567890123456789012...",
       "\"12345678901234567890123456789012...\""},
      {std::string(600, '7'), "\"" + std::string(600, '7') + "\""},
  };
  for (const Case& c : kCases) {
    Place place;
    place.firstLine = 5;
    place.lastLine = 10;
    place.gap.firstOpen = 10;
    place.species = c.written;
    place.form = c.written;
    place.shiny = true;
    const ColumnWidths widths(99);
    std::string text, tsv, json;
    // A new writer for each row: the JSON writer puts a ',' before every row but its first, and
    // the text expected below starts without one.
    ListingWriter(ListingFormat::kText, widths, false).appendRow(place, &text);
    ListingWriter(ListingFormat::kTsv, widths, false).appendRow(place, &tsv);
    ListingWriter(ListingFormat::kJson, widths, false).appendRow(place, &json);
    EXPECT_EQ(plainRow(9, 5, 10, c.written,
                       c.written.empty() ? "shiny" : "shiny form " + c.written,
                       widths),
              text);
    // The reason is empty but its tab remains, so the row ends in a tab and a newline; the kind
    // column is added only in a listing by species.
    EXPECT_EQ("9\t5\t10\t" + c.written + "\t" + c.written +
                  "\tfalse\ttrue\tfalse\t\n",
              tsv);
    EXPECT_EQ(
        "\n  {\"answer\": 9, \"first_line\": 5, \"last_line\": 10, "
        "\"species\": " +
            c.json + ", \"form\": " + c.json +
            ", \"female\": false, \"shiny\": true, \"lgpe\": false, "
            "\"reason\": null}",
        json);
  }
}

}  // namespace
}  // namespace add_entry
