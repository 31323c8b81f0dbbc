#include "reader/table_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "entry_lines/listing.h"
#include "reader/parallel_read.h"
#include "testing/scratch_folder.h"
#include "testing/small_chunks.h"
#include "testing/string_source.h"

namespace add_entry {
namespace {

// Keeps the rows as the listing shows them.
class RowSink : public PlaceSink {
 public:
  Take take(const Place& place, std::string*) override {
    appendListingRow(place, ColumnWidths(999), &rows);
    return Take::kGoOn;
  }
  std::string rows;
};

struct Reading {
  bool wellFormed;
  std::string rows;  // Or "LINE:COLUMN: message" for a fault.
  TableSummary summary;
};

Reading readingOf(bool wellFormed, const RowSink& sink,
                  const TableSummary& summary, const TableError& error) {
  Reading reading;
  reading.wellFormed = wellFormed;
  reading.summary = summary;
  reading.rows = wellFormed
                     ? sink.rows
                     : std::to_string(error.line) + ":" +
                           std::to_string(error.column) + ": " + error.message;
  return reading;
}

Reading readWhole(const std::string& table, size_t step) {
  StringSource source(table, step);
  RowSink sink;
  TableSummary summary;
  TableError error;
  return readingOf(readTable(&source, &sink, &summary, &error), sink, summary,
                   error);
}

// Reads `table` from a file in parallel, as `options` say.
Reading readInParallel(const std::string& table, const ParallelOptions& options,
                       ParallelStats* stats = nullptr) {
  static const ScratchFolder folder;
  folder.write("table.json", table);
  const int fd = open(folder.at("table.json").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  RowSink sink;
  TableSummary summary;
  TableError error;
  const bool wellFormed = readTableInParallel(
      fd, table.size(), &sink, &summary, &error, ReadOptions(), options, stats);
  close(fd);
  return readingOf(wellFormed, sink, summary, error);
}

// Reads `table` from a file in chunks of `chunkSize` bytes on three
// workers, each chunk's read keeping at most `mostPlaces` places.
Reading readInChunks(const std::string& table, uint64_t chunkSize,
                     ParallelStats* stats = nullptr,
                     size_t mostPlaces = ParallelOptions().mostPlaces) {
  ParallelOptions options = smallChunks(chunkSize);
  options.mostPlaces = mostPlaces;
  return readInParallel(table, options, stats);
}

// Reads `table` in one piece, a byte at a time and seven at a time, and in
// chunks small enough to cut it many times, with a seam at every byte;
// all must agree.
Reading read(const std::string& table) {
  Reading whole = readWhole(table, size_t{1} << 20);
  for (const Reading& other :
       {readWhole(table, 1), readWhole(table, 7), readInChunks(table, 1),
        readInChunks(table, 5), readInChunks(table, 64)}) {
    EXPECT_EQ(whole.rows, other.rows) << table;
    EXPECT_EQ(whole.wellFormed, other.wellFormed) << table;
    EXPECT_EQ(whole.summary.lines, other.summary.lines) << table;
    EXPECT_EQ(whole.summary.entries, other.summary.entries) << table;
  }
  return whole;
}

const char kEntry1[] = "{Metadata: {Species: 1}}";

TEST(TableReader, ReadsEveryConstructOfTheText) {
  // Each table holds the construct in its header, so a well-formed reading
  // shows one entry after the header.
  const std::string kConstructs[] = {
      "unquoted: 1", "\"double\": 1", "'single': 1", "$_a1: 1", "\\u0041b: 1",
      "a: \"esc \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\v \\0 \\x41 \\u00e9 \\q\"",
      "a: 'it\\'s \"fine\"'", "a: \"line \\\ncontinued\"",
      "a: \"cr \\\r\ncontinued\"", "a: 'caf\xc3\xa9'", "a: 0", "a: -1.5",
      "a: +.5", "a: 5.", "a: 1e10", "a: 2E-3", "a: 0x1F", "a: -0XaB",
      "a: Infinity", "a: -Infinity", "a: +NaN", "a: true", "a: false",
      "a: null", "a: [1, [2, {b: []}], ]", "a: {b: {c: {}}, }",
      "// a comment\n a: 1", "/* a\n block */ a: 1", "a: 1 // to the end\n",
      "a:/**/1", "a: 1\r\n", "\xef\xbb\xbf a: 1", "a:\xc2\xa0 1",
      "a: \"\xe2\x80\xa8\"", "\xe2\x80\x83 a: 1",
      // Unicode white space after a number, a word and a key, and line
      // separators between tokens.
      "a: 1\xe3\x80\x80", "a: true\xef\xbb\xbf", "a\xc2\xa0: 1",
      "\xe2\x80\xa8 a:\xe2\x80\xa9 1",
      // U+200A, the last of the space separators U+2000-U+200A.
      "a:\xe2\x80\x8a 1",
      // Keys of letters past ASCII, written out or escaped.
      "caf\xc3\xa9: 1", "\xce\xbb\xe2\x80\xbf\xd9\xa3: 1", "\\u00e9t\\u00E9: 1",
      "a\\u200d: 1",
      // Bytes that are not UTF-8 inside strings and comments.
      "a: \"\xff\xfe\"", "a: '\xc3'", "/* \xff */ a: 1",
      // Numbers of every size.
      "a: 1e-400", "a: 1e999999999999",
      "a: 0.000000000000000000000000000000000000000000000000000001",
      "a: " + std::string(5000, '9'),
      // Keys that differ.
      "a: 1, A: 2, \"a \": 3, b: {a: 4}",
      "abcdefghijklmnopq1: 1, abcdefghijklmnopq2: 2, abcdefghijklmnop: 3",
      std::string("k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, ") +
          "k9: 9, k10: 10, k11: 11, k12: 12, k13: 13, k14: 14, k15: 15, " +
          "k16: 16, k17: 17, k18: 18, k19: 19, k20: 20",
      "\"" + std::string(300, 'k') + "a\": 1, \"" + std::string(300, 'k') +
          "b\": 2"};
  for (const std::string& construct : kConstructs) {
    const Reading reading =
        read("{" + construct + ",\n E: [\n" + kEntry1 + ",\n]}\n");
    EXPECT_TRUE(reading.wellFormed) << construct << "\n" << reading.rows;
    EXPECT_EQ(1u, reading.summary.entries) << construct;
  }
}

TEST(TableReader, ReportsWhereTheTextGoesWrong) {
  struct Case {
    std::string table;
    std::string fault;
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
      // Keys must be ECMAScript identifier names.
      {"{\xe2\x82\xac: 1}", "1:2: expected a key or '}', found the byte 0xE2"},
      {"{a\xff: 1}", "1:3: expected ':' after the key, found the byte 0xFF"},
      {"{\\u0020a: 1}",
       "1:2: expected a letter, '$' or '_' to start the key, found "
       "\"\\u0020\""},
      {"{\\ud800: 1}",
       "1:2: expected a letter, '$' or '_' to start the key, found "
       "\"\\ud800\""},
      {"{\\u0031: 1}",
       "1:2: expected a letter, '$' or '_' to start the key, found "
       "\"\\u0031\""},
      {"{a\\u002d: 1}",
       "1:3: expected a letter, a digit, '$' or '_' in the key, found "
       "\"\\u002d\""},
      // U+200B, just past the space separators, is no white space.
      {"{a:\xe2\x80\x8b 1}", "1:4: expected a value, found the byte 0xE2"},
      {"{a: 1\xcc\x81}",
       "1:6: expected the end of the number, found the byte 0xCC"},
      {"{a: tr\\u0075e}", "1:5: expected a value, found 'true'"},
      // A key twice in one object, however written.
      {"{a: 1, \"a\": 2}",
       "1:8: expected each key once in an object, found \"a\" again, first at "
       "1:2"},
      {"{b: {\\u0061: 1,\n a: 2}}",
       "2:2: expected each key once in an object, found \"a\" again, first at "
       "1:6"},
      // A character past U+FFFF, written out and as a surrogate pair.
      {"{\"\xf0\x9f\x98\x80\": 1, \"\\ud83d\\ude00\": 2}",
       "1:13: expected each key once in an object, found \"\xf0\x9f\x98\x80\" "
       "again, first at 1:2"},
      {"{\"" + std::string(300, 'k') + "\": 1, \"" + std::string(300, 'k') +
           "\": 2}",
       "1:309: expected each key once in an object, found \"" +
           std::string(32, 'k') + "...\" again, first at 1:2"},
      {"{k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7, k8: 8, k9: 9, "
       "k10: 10, k11: 11, k12: 12, k13: 13, k14: 14, k15: 15, k16: 16, "
       "k17: 17, k18: 18, k2: 19}",
       "1:146: expected each key once in an object, found \"k2\" again, "
       "first at 1:9"},
      {"{Entries: [{Metadata: {Species: 1}}],\n Entries: []}",
       "2:2: expected each key once in an object, found \"Entries\" again, "
       "first at 1:2"},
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

TEST(TableReader, ReadsDeepNestingAndRefusesDeeperStill) {
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  EXPECT_TRUE(read("{D: " + deep + ", E: [" + kEntry1 + "]}").wellFormed);
  std::string nested;
  for (int i = 0; i < 9999; ++i) nested += "{a: ";
  nested += "1" + std::string(9999, '}');
  EXPECT_TRUE(read("{D: " + nested + ", E: [" + kEntry1 + "]}").wellFormed);
  const Reading tooDeep = read(std::string(100000, '['));
  EXPECT_EQ(
      "1:20001: expected at most 20000 nested lists and objects, found '['",
      tooDeep.rows);
}

TEST(TableReader, ReadsFieldsByTheirMeaning) {
  // Each entry is listed as the plain one beside it.
  const std::pair<std::string, std::string> kSame[] = {
      {"{Metadata: {Species: 1, Shiny\xef\xbb\xbf: true}}",
       "{Metadata: {Species: 1, Shiny: true}}"},
      {"{Metadata: {\\u0053pecies: 1, 'Gender': \"Fem\\u0061le\"}}",
       "{Metadata: {Species: 1, Gender: \"Female\"}}"},
      {"{Metadata: {Species: 1, Form: 1e-400}}", "{Metadata: {Species: 1}}"},
      {"{Metadata: {Species: 1, Form: -0.0e5}}", "{Metadata: {Species: 1}}"},
      {"{Metadata: {Species: 1, Form: 0x000}}", "{Metadata: {Species: 1}}"},
      {"{Metadata: {Species: 1, Form: 2.4703282292062327e-324}}",
       "{Metadata: {Species: 1}}"},
      {"{Metadata: {Species: 1}, Animations: [{Name: 'camp'}]}",
       "{Metadata: {Species: 1}, Animations: [{Name: \"camp\"}]}"},
  };
  for (const auto& [written, plain] : kSame) {
    const Reading reading = read("[" + written + "]");
    EXPECT_TRUE(reading.wellFormed) << written << reading.rows;
    EXPECT_EQ(read("[" + plain + "]").rows, reading.rows) << written;
  }
  // Numbers too small to be 0 as a double are a form, and so are NaN and
  // Infinity, whatever zero was read before them.
  for (const char* form :
       {"1e-300", "2.4703282292062328e-324", "0x1", "NaN", "Infinity"}) {
    for (const char* before : {"", "Z: 0.0, ", "Z: 0x0, ", "Z: -0, "}) {
      const Reading reading = read(std::string("[{Metadata: {Species: 1, ") +
                                   before + "Form: " + form + "}}]");
      EXPECT_TRUE(reading.wellFormed) << before << form;
      EXPECT_NE(read("[{Metadata: {Species: 1}}]").rows, reading.rows)
          << before << form;
    }
  }
}

// An entry with every field the listing shows, tokens of every kind, and
// strings longer than the 64 bytes the lexer looks at at once.
const char kFullEntry[] =
    "{\r\n  Metadata: {\n    Species: 25,\n    Gender: \"Female\",\n"
    "    Shiny: true, Form: 2, \"Note\": null, Old: false,\n  },\n"
    "  ModelPath: \"bin/pokemon/a-very-long-folder-name-that-goes-on-and-on/"
    "and-on-past-two-windows-of-sixty-four-bytes/pm0025_00_00.gfbmdl\",\n"
    "  Extra: [1, -2, 0, [], {}, [{A: []}],],\n"
    "  Animations: [\n    {Name: \"battle\", Path: \"b\"},\n"
    "    {\"Name\": \"camp\"}, 7, [\"camp\"],\n  ],\n}";

TEST(TableReader, WhereTokensFallInTheWindowsChangesNothing) {
  const std::string kEntries[] = {
      kEntry1,
      kFullEntry,
      "{\"Metadata\": {'Species': 7}, A: \"esc\\\"aped \\\\\", B: 'it\\'s'}",
      "{Metadata: {Species: 1} /* a comment */, // and another\n}",
      "{Metadata: {Species: 1}, caf\xc3\xa9: \"\xe2\x80\xa8\", n: 1e5,\v}",
  };
  for (const std::string& entry : kEntries) {
    const std::string table = "[\n" + entry + ",\n" + entry + "\n]\n";
    const Reading first = read(table);
    EXPECT_TRUE(first.wellFormed) << entry << first.rows;
    // Spaces in front move every later byte across the seams between the
    // lexer's 64-byte windows.
    for (size_t shift = 1; shift <= 64; ++shift) {
      const Reading moved = read(std::string(shift, ' ') + table);
      EXPECT_EQ(first.rows, moved.rows) << entry;
    }
  }
}

// A table of a few megabytes, with every kind of entry and separator:
// plain entries, entries with comments, CRLF line ends, strings that look
// like the start of an entry, entries larger than a block of the reader's,
// and separators on one line or with comments in them.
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

TEST(TableReader, ReadsInChunksAsInOrder) {
  auto entry = [](int species, const std::string& extra = "") {
    return "    {\n      Metadata: {\n        Species: " +
           std::to_string(species) + "\n      },\n" + extra +
           "      Animations: [\n        {\n          Name: \"camp\"\n"
           "        },\n        {\n          Name: \"battle\"\n        }\n"
           "      ]\n    },\n";
  };
  std::string entries;
  for (int i = 1; i <= 40; ++i) entries += entry(i);
  const std::string head = "{\n  Version: 2,\n  Entries: [\n";
  const std::string tail = "  ]\n}\n";
  std::string crlf = entries.substr(0, entries.size() / 2);
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos;
       at += 2) {
    crlf.replace(at, 1, "\r\n");
  }
  std::string joined = entries;
  for (size_t at = 0;
       (at = joined.find("},\n    {\n      Metadata", at)) != std::string::npos;
       at += 16) {
    joined.replace(at, 9, "}, {");
  }
  // Tables made to fool a guessed start.
  const std::string kTables[] = {
      head + entries + tail,
      // Whole entries in a block comment, and an entry's text in a string.
      head + entries.substr(0, entries.size() / 2) + "    /*\n" + entry(98) +
          entry(99) + "    */\n" +
          entry(50, "      Note: \"x,\\\n    {\\\n\",\n") +
          entries.substr(entries.size() / 2) + tail,
      head + joined + tail,
      // A list of objects like entries before the entry list.
      "{\n  Other: [\n" + entries.substr(0, entries.size() / 3) +
          "  ],\n  Entries: [\n" + entries + tail,
      head + crlf + entries.substr(entries.size() / 2) + tail,
      // A fault near the end, and a key twice in the last entry.
      head + entries + "    {\n      Metadata: {Species: 1 2}\n    },\n" + tail,
      head + entries + entry(41, "      Shiny: true,\n      Shiny: true,\n") +
          tail,
  };
  for (const std::string& table : kTables) {
    const Reading inOrder = readWhole(table, size_t{1} << 20);
    // Chunk sizes, and the most places a chunk's read keeps: past that the
    // read in order reads the rest of the chunk itself.
    const std::pair<uint64_t, size_t> kCuts[] = {
        {16, 512},   {97, 512}, {300, 512}, {1000, 512},
        {4096, 512}, {1000, 1}, {4096, 2}};
    for (const auto& [chunkSize, mostPlaces] : kCuts) {
      ParallelStats stats;
      const Reading inChunks =
          readInChunks(table, chunkSize, &stats, mostPlaces);
      EXPECT_EQ(inOrder.rows, inChunks.rows)
          << chunkSize << " " << mostPlaces << "\n"
          << table;
      EXPECT_EQ(inOrder.wellFormed, inChunks.wellFormed) << chunkSize;
      EXPECT_EQ(inOrder.summary.lines, inChunks.summary.lines) << chunkSize;
      EXPECT_EQ(inOrder.summary.entries, inChunks.summary.entries);
      if (&table == &kTables[0] && chunkSize <= 1000) {
        EXPECT_GT(stats.taken, 0u) << chunkSize;  // Chunks were taken.
      }
    }
  }
}

TEST(TableReader, ReadsALargeTableFromAFileAsFromMemory) {
  ScratchFolder folder;
  const std::string kTroubles[] = {
      "",
      // A fault far into the table.
      ",\n    {Metadata: {Species: 1}, A: [{Metadata: {Species: 2}}]}",
  };
  for (const std::string& trouble : kTroubles) {
    const std::string table = manyEntries(7000, trouble);
    ASSERT_GT(table.size(), size_t{3} << 20);
    folder.write("table.json", table);
    const Reading inMemory = readWhole(table, 4093);
    const int fd = open(folder.at("table.json").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileSource source(fd);
    RowSink sink;
    TableSummary summary;
    TableError error;
    const bool wellFormed = readTable(&source, &sink, &summary, &error);
    close(fd);
    EXPECT_EQ(trouble.empty(), wellFormed);
    EXPECT_EQ(inMemory.wellFormed, wellFormed);
    EXPECT_EQ(inMemory.rows, wellFormed ? sink.rows
                                        : std::to_string(error.line) + ":" +
                                              std::to_string(error.column) +
                                              ": " + error.message);
    EXPECT_EQ(inMemory.summary.lines, summary.lines);
    if (wellFormed) {
      EXPECT_EQ(7000u, summary.entries);
      EXPECT_EQ(
          static_cast<uint64_t>(std::count(table.begin(), table.end(), '\n')),
          summary.lines);
    }
  }
}

TEST(TableReader, AnAbandonedChunkReadStopsAtItsNextEntry) {
  ScratchFolder folder;
  std::string table = "{\n  Entries: [\n";
  for (int i = 1; i <= 60; ++i) {
    table +=
        "    {\n      Metadata: {Species: " + std::to_string(i) + "}\n    },\n";
  }
  table += "  ]\n}\n";
  folder.write("table.json", table);
  const int fd = open(folder.at("table.json").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  PreadSource source(fd, table.size() + 1);
  const size_t first = table.find('{', table.find('['));
  const ElementStart start = {first,
                              static_cast<uint64_t>(std::count(
                                  table.begin(), table.begin() + first, '\n')) +
                                  1,
                              table.rfind('\n', first) + 1};
  std::atomic<bool> abandoned{false};
  ChunkReader reader(&source, &abandoned);
  ChunkReading reading;
  EXPECT_TRUE(reader.read(start, table.size() / 2, 512, &reading));
  EXPECT_EQ(30u, reading.places.size());
  abandoned = true;
  reading.clear();
  reader.read(start, table.size() / 2, 512, &reading);
  EXPECT_EQ(1u, reading.places.size());
  close(fd);
}

TEST(TableReader, FitsTheChunksToShortEntries) {
  std::string oneLine;
  for (int i = 0; i < 70000; ++i) {
    oneLine +=
        "    {Metadata: {Species: " + std::to_string(i % 900 + 1) + "}},\n";
  }
  // Short entries throughout: in chunks of the usual size, each chunk's
  // read would stop at the most places it may keep, and leave the rest of
  // the chunk to the read in order.
  const std::string shortEntries = "{\n  Entries: [\n" + oneLine + "  ]\n}\n";
  // Short entries first, then longer ones: chunks fitted to the first
  // would number in the hundreds, each a guess and a handing over.
  std::string shortFirst = manyEntries(7000, "");
  shortFirst.insert(
      shortFirst.find("Entries: [\n") + 11,
      oneLine.substr(0, oneLine.find("    {Metadata: {Species: 301}")));
  const std::string* const kTables[] = {&shortEntries, &shortFirst};
  for (const std::string* table : kTables) {
    ASSERT_GT(table->size(), ParallelOptions().smallest);
    // The chunk size is the table's own.
    ParallelOptions options;
    options.workers = 3;
    ParallelStats stats;
    const Reading inParallel = readInParallel(*table, options, &stats);
    EXPECT_TRUE(inParallel.wellFormed) << inParallel.rows;
    EXPECT_EQ(readWhole(*table, size_t{1} << 20).rows, inParallel.rows);
    if (table == &shortEntries) {
      EXPECT_GT(stats.taken, stats.chunks / 2);
      EXPECT_EQ(0u, stats.cutShort);
    } else {
      EXPECT_LT(stats.chunks, 64u);  // A 32nd of the table each.
    }
  }
}

TEST(TableReader, APreadSourceStopsAtItsEnd) {
  // What a table grew by after it was opened is not read.
  const std::string table = "[{Metadata: {Species: 1}}]\n";
  ScratchFolder folder;
  folder.write("grown.json", table + "garbage");
  const int fd = open(folder.at("grown.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PreadSource source(fd, table.size());
  RowSink sink;
  TableSummary summary;
  TableError error;
  EXPECT_TRUE(readTable(&source, &sink, &summary, &error)) << error.message;
  EXPECT_EQ(1u, summary.entries);
  close(fd);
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
