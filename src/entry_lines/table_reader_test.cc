/*
 * Feeds short table texts to readTable and checks what comes back: the rows and entry count of a
 * good table, or the place and wording of the fault in a bad one. StringSource supplies the bytes,
 * RowSink collects the rows, and readWhole folds the outcome into a Reading. The tables go through
 * read(), which reads each text with two read sizes, so that state lost between reads shows up as
 * a disagreement. The read error test calls readTable itself, with a source that fails.
 */
#include "entry_lines/table_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "entry_lines/listing.h"

namespace add_entry {
namespace {

// Hands out `text` at most `step` bytes a read, so that tokens cross reads.
class StringSource : public ByteSource {
 public:
  // `step` must be at least 1: with 0 the first read would return no bytes, which is how a
  // ByteSource says that the table has ended.
  StringSource(std::string text, size_t step)
      : text_(std::move(text)), step_(step) {}
  // Once `at_` reaches the end of the text the minimum is 0, the sign of the table's end. With a
  // step of 3 and room to spare, 7 bytes go out as 3, 3, 1 and then 0.
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string*) override {
    *size = std::min({capacity, step_, text_.size() - at_});
    text_.copy(buffer, *size, at_);
    at_ += *size;
    return true;
  }

 private:
  std::string text_;
  size_t step_;
  size_t at_ = 0;
};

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

// Builds a new source and sink for each call, so that two readings of one table share no state. A
// failed reading drops the rows its sink had already taken and gives only the place and message.
Reading readWhole(const std::string& table, size_t step) {
  StringSource source(table, step);
  RowSink sink;
  TableSummary summary;
  TableError error;
  Reading reading;
  reading.wellFormed = readTable(&source, &sink, &summary, &error);
  reading.summary = summary;
  reading.rows = reading.wellFormed
                     ? sink.rows
                     : std::to_string(error.line) + ":" +
                           std::to_string(error.column) + ": " + error.message;
  return reading;
}

// Reads `table` in one piece and a byte at a time; both must agree.
Reading read(const std::string& table) {
  // The step exceeds the longest table here, 100000 bytes, so only the reader's own capacity
  // limits a read.
  Reading whole = readWhole(table, size_t{1} << 20);
  // A read now ends between every two bytes, and so inside escapes, comment marks, "\r\n", numbers
  // and multi-byte UTF-8 characters.
  Reading bytewise = readWhole(table, 1);
  EXPECT_EQ(whole.rows, bytewise.rows) << table;
  EXPECT_EQ(whole.wellFormed, bytewise.wellFormed) << table;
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
    // The entry stands after the construct, so a count of 1 shows that the reader left the
    // construct at the right place and nesting.
    EXPECT_EQ(1u, reading.summary.entries) << construct;
  }
}

TEST(TableReader, ReportsWhereTheTextGoesWrong) {
  struct Case {
    const char* table;
    const char* fault;
  };
  // Lines and columns count from 1. A missing character is reported at the byte found in its
  // place: in {a: 1e} that is the brace, byte 7. A bad word is reported at its first byte, so tru
  // gives 1:5, and an early end one past the last byte, so a lone { gives 1:2.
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
  // The first 500 brackets are accepted and the next, at column 501, is refused, long before the
  // text runs out.
  const Reading reading = read(std::string(100000, '['));
  EXPECT_EQ("1:501: expected at most 500 nested lists and objects, found '['",
            reading.rows);
}

TEST(TableReader, ReportsAReadError) {
  class FailingSource : public ByteSource {
   public:
    bool read(char* buffer, size_t, size_t* size, std::string* err) override {
      // The one byte of the first read puts the failure inside an open object, not before the
      // table.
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
  // Were the failure taken for the end of the table, the result would be a fault of the text at
  // 1:2, a missing key or '}'. `inText` tells the two apart, and the message is the source's own
  // reason.
  EXPECT_FALSE(error.inText);
  EXPECT_EQ("Input/output error", error.message);
}

}  // namespace
}  // namespace add_entry
