#include "reader/table_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "entry_lines/listing.h"
#include "reader/entries_ahead.h"
#include "reader/plain_entry.h"
#include "testing/scratch_folder.h"
#include "testing/string_source.h"

namespace add_entry {
namespace {

// Keeps the rows as the listing shows them.
class RowSink : public PlaceSink {
 public:
  bool take(const Place& place, std::string*) override {
    appendListingRow(place, ColumnWidths(999), &rows);
    return true;
  }
  std::string rows;
};

struct Reading {
  bool wellFormed;
  std::string rows;  // Or "LINE:COLUMN: message" for a fault.
  TableSummary summary;
};

Reading readWhole(const std::string& table, size_t step,
                  bool quickEntries = true) {
  StringSource source(table, step);
  RowSink sink;
  TableSummary summary;
  TableError error;
  ReadOptions options;
  options.quickEntries = quickEntries;
  Reading reading;
  reading.wellFormed = readTable(&source, &sink, &summary, &error, options);
  reading.summary = summary;
  reading.rows = reading.wellFormed
                     ? sink.rows
                     : std::to_string(error.line) + ":" +
                           std::to_string(error.column) + ": " + error.message;
  return reading;
}

// Reads `table` in one piece, a byte at a time, and with every entry read
// the careful way; all must agree.
Reading read(const std::string& table) {
  Reading whole = readWhole(table, size_t{1} << 20);
  for (const Reading& other :
       {readWhole(table, 1), readWhole(table, size_t{1} << 20, false)}) {
    EXPECT_EQ(whole.rows, other.rows) << table;
    EXPECT_EQ(whole.wellFormed, other.wellFormed) << table;
    EXPECT_EQ(whole.summary.lines, other.summary.lines) << table;
  }
  return whole;
}

const char kEntry1[] = "{Metadata: {Species: 1}}";

TEST(TableReader, ReadsEveryConstructOfTheText) {
  // Each table holds the construct in its header, so a well-formed reading
  // shows one entry after the header.
  const std::string kConstructs[] = {
      "unquoted: 1",
      "\"double\": 1",
      "'single': 1",
      "$_a1: 1",
      "\\u0041b: 1",
      "a: \"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\v \\0 \\x41 \\u00e9 \\q\"",
      "a: 'it\\'s \"fine\"'",
      "a: \"line \\\ncontinued\"",
      "a: \"cr \\\r\ncontinued\"",
      "a: 'caf\xc3\xa9'",
      "a: 0",
      "a: -1.5",
      "a: +.5",
      "a: 5.",
      "a: 1e10",
      "a: 2E-3",
      "a: 0x1F",
      "a: -0XaB",
      "a: Infinity",
      "a: -Infinity",
      "a: +NaN",
      "a: true",
      "a: false",
      "a: null",
      "a: [1, [2, {b: []}], ]",
      "a: {b: {c: {}}, }",
      "// a comment\n a: 1",
      "/* a\n block */ a: 1",
      "a: 1 // to the end\n",
      "a:/**/1",
      "a: 1\r\n",
      "\xef\xbb\xbf a: 1",
      "a:\xc2\xa0 1",
      "a: \"\xe2\x80\xa8\"",
      "\xe2\x80\x83 a: 1"};
  for (const std::string& construct : kConstructs) {
    const Reading reading =
        read("{" + construct + ",\n E: [\n" + kEntry1 + ",\n]}\n");
    EXPECT_TRUE(reading.wellFormed) << construct << "\n" << reading.rows;
    EXPECT_EQ(1u, reading.summary.entries) << construct;
  }
}

TEST(TableReader, ReportsWhereTheTextGoesWrong) {
  struct Case {
    const char* table;
    const char* fault;
  };
  const Case kCases[] = {
      // Nothing at all.
      {"", "1:1: expected a value, found the end of the table"},
      // The object never closes.
      {"{", "1:2: expected a key or '}', found the end of the table"},
      {"{a 1}", "1:4: expected ':' after the key, found '1'"},
      {"{a: 1 b: 2}", "1:7: expected ',' or '}', found 'b'"},
      {"[1 2]", "1:4: expected ',' or ']', found '2'"},
      // Two commas in a row.
      {"[1,,]", "1:4: expected a value, found ','"},
      {"{,}", "1:2: expected a key or '}', found ','"},
      {"{1: 2}", "1:2: expected a key or '}', found '1'"},
      {"{a: tru}", "1:5: expected a value, found 'tru'"},
      {"{a: undefined}", "1:5: expected a value, found 'undefined'"},
      {"{a: @}", "1:5: expected a value, found '@'"},
      {"{a: \x01}", "1:5: expected a value, found the byte 0x01"},
      // Leading zeros, and a number run into a word.
      {"{a: 01}", "1:6: expected the end of the number, found '1'"},
      {"{a: 1x}", "1:6: expected the end of the number, found 'x'"},
      {"{a: 0x}", "1:7: expected a hex digit, found '}'"},
      {"{a: -}", "1:6: expected a digit, found '}'"},
      {"{a: .e1}", "1:6: expected a digit, found 'e'"},
      {"{a: 1e}", "1:7: expected a digit, found '}'"},
      {"{a: -Inf}",
       "1:6: expected a digit, \"Infinity\" or \"NaN\", found "
       "'Inf'"},
      // Strings.
      {"{a: \"open",
       "1:10: expected the closing quote of the string that "
       "starts at 1:5, found the end of the table"},
      {"{a: \"two\nlines\"}",
       "1:9: expected the closing quote before the "
       "line ends, found the end of the line"},
      {"{a: 'cr\r'}",
       "1:8: expected the closing quote before the line ends, "
       "found a carriage return"},
      {"{a: \"\\1\"}", "1:7: expected an escape sequence, found '1'"},
      {"{a: \"\\01\"}", "1:8: expected no digit after \"\\0\", found '1'"},
      {"{a: \"\\x4\"}", "1:9: expected a hex digit, found '\"'"},
      {"{a: \"\\u12G4\"}", "1:10: expected a hex digit, found 'G'"},
      {"{\\x41: 1}", "1:3: expected 'u' after '\\' in a key, found 'x'"},
      // Comments.
      {"{a: 1 /x}", "1:8: expected '/' or '*' to start a comment, found 'x'"},
      {"{a: 1 /* open\n\n",
       "3:1: expected '*/' to close the comment that "
       "starts at 1:7, found the end of the table"},
      // Something after the table.
      {"{}\n}", "2:1: expected the end of the table, found '}'"},
      {"{} {}", "1:4: expected the end of the table, found '{'"},
      // Columns count bytes, and lines count "\n" only.
      {"{\n  a: 1,\r\n  b: ?}", "3:6: expected a value, found '?'"},
  };
  for (const Case& c : kCases) {
    const Reading reading = read(c.table);
    EXPECT_FALSE(reading.wellFormed) << c.table;
    EXPECT_EQ(c.fault, reading.rows) << c.table;
  }
}

TEST(TableReader, ReportsTablesWhoseEntriesAreOutOfPlace) {
  struct Case {
    const char* table;
    const char* fault;
  };
  const Case kCases[] = {
      {"{E: []}\n",
       "2:1: expected a list of entries (objects with a "
       "Metadata object that has a numeric Species), found the "
       "end of the table"},
      // A Species that is not a number makes no entry.
      {"[{Metadata: {Species: \"1\"}}]",
       "1:29: expected a list of entries "
       "(objects with a Metadata object "
       "that has a numeric Species), found "
       "the end of the table"},
      // An entry inside another one's Animations, its Metadata first or
      // last.
      {"[\n{Metadata: {Species: 1},\n A: [\n  {Metadata: {Species: 25}},\n"
       " ]},\n]",
       "4:3: expected no entry inside another entry, found the entry of "
       "species 25 inside the entry of species 1 (lines 2-5)"},
      {"[\n{A: [{B: [{Metadata: {Species: 25}}]}],\n Metadata: {Species: "
       "1}}]",
       "2:11: expected no entry inside another entry, found the entry of "
       "species 25 inside the entry of species 1 (lines 2-3)"},
      {"[{G: [{Metadata: {Species: 2}}]}]",
       "1:7: expected entries only as elements of the entry list, found the "
       "entry of species 2 inside the list element at line 1, which is not "
       "an entry"},
      {"{E: [{Metadata: {Species: 1}}, 5]}",
       "1:32: expected an entry (an object with a Metadata object that has a "
       "numeric Species), found a list element that is not one in the entry "
       "list"},
      {"{E: [{}, {Metadata: {Species: 1}}]}",
       "1:6: expected an entry (an object with a Metadata object that has a "
       "numeric Species), found a list element that is not one in the entry "
       "list"},
      {"{E: [{Metadata: {Species: 1}}],\n F: [{Metadata: {Species: 2}}]}",
       "2:6: expected every entry in the entry list that starts at line 1, "
       "found an entry in another list"},
  };
  for (const Case& c : kCases) {
    const Reading reading = read(c.table);
    EXPECT_FALSE(reading.wellFormed) << c.table;
    EXPECT_EQ(c.fault, reading.rows) << c.table;
  }
}

TEST(TableReader, RefusesNestingTooDeepForTheStack) {
  const Reading reading = read(std::string(100000, '['));
  EXPECT_EQ("1:501: expected at most 500 nested lists and objects, found '['",
            reading.rows);
}

// An entry with every field the listing shows, tokens of every kind, and
// strings longer than the 64 bytes the quick scan looks at at once.
const char kFullEntry[] =
    "{\r\n  Metadata: {\n    Species: 25,\n    Gender: \"Female\",\n"
    "    Shiny: true, Form: 2, \"Note\": null, Old: false,\n  },\n"
    "  ModelPath: \"bin/pokemon/a-very-long-folder-name-that-goes-on-and-on/"
    "and-on-past-two-windows-of-sixty-four-bytes/pm0025_00_00.gfbmdl\",\n"
    "  Extra: [1, -2, 0, [], {}, [{A: []}],],\n"
    "  Animations: [\n    {Name: \"battle\", Path: \"b\"},\n"
    "    {\"Name\": \"camp\"}, 7, [\"camp\"],\n  ],\n}";

TEST(TableReader, QuickScanAgreesWithTheCarefulReader) {
  struct Case {
    std::string entry;
    bool plain;  // The quick scan reads it; otherwise it gives up.
  };
  const Case kCases[] = {
      {kEntry1, true},
      {kFullEntry, true},
      // Quoted keys, a Form of 0, and animations without "camp".
      {"{\"Metadata\": {\"Species\": -0, \"Form\": 0},\n"
       " \"Animations\": [{Name: \"campfire\"}, {Name: \"c\"}]}",
       true},
      {"{Metadata: {Species: 1}, Animations: {Name: \"camp\"}}", true},
      {"{Metadata: {Species: 1, Gender: \"female\", Form: \"2\"}}", true},
      // Left to the careful reader.
      {"{Metadata: {Species: 1} /* a comment */}", false},
      {"{Metadata: {Species: 1}, // a comment\n}", false},
      {"{Metadata: {Species: 1}, A: 'single'}", false},
      {"{Metadata: {Species: 1}, A: \"esc\\\"aped\"}", false},
      {"{Metadata: {Species: 1.5}}", false},
      {"{Metadata: {Species: 0x19}}", false},
      {"{Metadata: {Species: +1}}", false},
      {"{Metadata: {Species: \"1\"}}", false},
      {"{Metadata: {Species: 1}, Metadata: {Species: 2}}", false},
      {"{Metadata: {Species: 1}, A: [{Metadata: {Species: 2}}]}", false},
      {"{Metadata: {Species: 1}, caf\xc3\xa9: 1}", false},
      {"{Metadata: {Species: 1},\v}", false},
      {"{Metadata: {Species: 1}, " + std::string(130, 'k') + ": 1}", false},
      {"{Metadata: {Species: 1}, A: " + std::string(40, '[') +
           std::string(40, ']') + "}",
       false},
      {"{A: 1}", false},
      {"{Metadata: {Species: 1}, 1a: 2}", false},
  };
  for (const Case& c : kCases) {
    // Spaces after the '{' move every later token across the seams
    // between the scan's 64-byte windows.
    for (size_t shift = 0; shift <= 64; ++shift) {
      const std::string entry =
          "{" + std::string(shift, ' ') + c.entry.substr(1);
      // Bytes past the end that would mislead a scan that looked at them.
      const std::string bytes = entry + std::string(kPlainScanOverread, '"');
      PlainEntry plain;
      EXPECT_EQ(c.plain, scanPlainEntry(bytes.data(),
                                        bytes.data() + entry.size(), &plain))
          << entry;
      if (c.plain) {
        EXPECT_EQ(entry.size(), plain.size) << entry;
        EXPECT_EQ(std::count(entry.begin(), entry.end(), '\n'),
                  static_cast<long>(plain.newlines))
            << entry;
      }
      // Cut short, no entry is plain.
      EXPECT_FALSE(
          scanPlainEntry(bytes.data(), bytes.data() + entry.size() - 1, &plain))
          << entry;
      read("[\n" + entry + ",\n" + entry + "\n]\n");
    }
  }
}

// A table of a few megabytes, with every kind of entry and separator the
// scan ahead must get right or leave to the reader: plain entries, entries
// with comments, CRLF line ends, strings that look like the start of an
// entry, entries larger than a scan may run past its chunk, and
// separators on one line or with comments in them.
std::string manyEntries(size_t count, const std::string& trouble) {
  std::string table = "{\n  Version: 2,\n  Entries: [\n";
  for (size_t i = 0; i < count; ++i) {
    const std::string species = std::to_string(i % 1000 + 1);
    std::string entry = "    {\n      Metadata: {\n        Species: " + species;
    if (i % 3 == 0) entry += ",\n        Gender: \"Female\"";
    if (i % 4 == 0) entry += ",\n        Shiny: true";
    if (i % 5 == 0) entry += ",\n        Form: " + std::to_string(i % 3);
    entry += "\n      },\n      ModelPath: \"bin/pokemon/pm" + species + "/pm" +
             species + ".gfbmdl\",\n      Animations: [\n";
    entry += i % 7 == 0 ? "        {Name: \"battle\"}\n"
                        : "        {Name: \"camp\"},\n        {Name: \"x\"}\n";
    entry += "      ]\n    }";
    switch (i % 11) {
      case 1:
        entry.insert(entry.find("ModelPath"), "/* a comment */ ");
        break;
      case 2:
        entry.insert(entry.find("ModelPath"),
                     "Decoy: \"},\\n    {Metadata: {Species: 9}}, {\",\n");
        break;
      case 3:
        for (size_t at = entry.find('\n'); at != std::string::npos;
             at = entry.find('\n', at + 2)) {
          entry.insert(at, "\r");
        }
        break;
      case 4:
        if (i % 77 == 4) {
          entry.insert(entry.find("ModelPath"),
                       "Big: \"" + std::string(20000, 'b') + "\",\n");
        }
        break;
    }
    table += entry;
    if (i + 1 == count) break;
    table += i % 13 == 0 ? ", " : i % 17 == 0 ? ", // next\n" : ",\n";
  }
  return table + trouble + "\n  ]\n}\n";
}

TEST(TableReader, ScanAheadAgreesWithTheCarefulReader) {
  ScratchFolder folder;
  const std::string kTroubles[] = {
      "",
      // A fault far into the table, after the scan has run ahead.
      ",\n    {Metadata: {Species: 1}, A: [{Metadata: {Species: 2}}]}",
  };
  for (const std::string& trouble : kTroubles) {
    const std::string table = manyEntries(7000, trouble);
    ASSERT_GT(table.size(), size_t{3} << 20);
    folder.write("table.json", table);
    const Reading careful = readWhole(table, size_t{1} << 20, false);
    for (int workers : {1, 3}) {
      const int fd = open(folder.at("table.json").c_str(), O_RDONLY);
      ASSERT_GE(fd, 0);
      FileSource source(fd);
      RowSink sink;
      TableSummary summary;
      TableError error;
      bool wellFormed;
      {
        EntriesAhead ahead(fd, table.size(), workers);
        ReadOptions options;
        options.ahead = &ahead;
        wellFormed = readTable(&source, &sink, &summary, &error, options);
        // Most entries are plain, and the reader took them from the scan.
        EXPECT_GT(ahead.taken(), 5000u);
      }
      close(fd);
      EXPECT_EQ(careful.wellFormed, wellFormed);
      EXPECT_EQ(careful.rows, wellFormed ? sink.rows
                                         : std::to_string(error.line) + ":" +
                                               std::to_string(error.column) +
                                               ": " + error.message);
      EXPECT_EQ(careful.summary.lines, summary.lines);
      EXPECT_EQ(careful.summary.entries, summary.entries);
    }
  }
}

TEST(TableReader, ReportsAReadError) {
  class FailingSource : public ByteSource {
   public:
    bool read(char* buffer, size_t, size_t* size, std::string* err) override {
      if (calls_++ == 0) {
        *size = 1;
        buffer[0] = '{';
        return true;
      }
      *err = "Input/output error";
      return false;
    }
    int calls_ = 0;
  };
  FailingSource source;
  RowSink sink;
  TableSummary summary;
  TableError error;
  EXPECT_FALSE(readTable(&source, &sink, &summary, &error));
  EXPECT_FALSE(error.inText);
  EXPECT_EQ("Input/output error", error.message);
}

}  // namespace
}  // namespace add_entry
