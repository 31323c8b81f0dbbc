#include "reader/insertion_check.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "reader/byte_source.h"
#include "testing/scratch_folder.h"
#include "testing/small_chunks.h"
#include "testing/string_source.h"

namespace add_entry {
namespace {

// What a check found, in short: "verdict before after", where the open
// lines nearest to a line that is not open are wanted.
std::string summary(const Insertion& insertion) {
  if (insertion.verdict == Insertion::kBetweenEntries) return "between";
  static const char* const kVerdicts[] = {"between", "header",  "inside",
                                          "comment", "goes-on", "no-comma",
                                          "after",   "past",    "unchecked"};
  return std::string(kVerdicts[insertion.verdict]) + " " +
         std::to_string(insertion.openBefore) + " " +
         std::to_string(insertion.openAfter);
}

// Checks `line` of `table` read in order, `step` bytes at a time; and read
// from a file in chunks small enough to cut it many times, with the workers
// started at once or once needed, which must find the same.
std::string check(const std::string& table, uint64_t line, size_t step) {
  StringSource source(table, step);
  Insertion insertion;
  checkInsertion(&source, line, &insertion);
  std::string found = summary(insertion);
  static const ScratchFolder folder;
  folder.write("table.json", table);
  const int fd = open(folder.at("table.json").c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  for (uint64_t chunkSize : {5, 16, 64}) {
    ParallelOptions options = smallChunks(chunkSize);
    options.startAfter = chunkSize == 16 ? 40 : 0;
    Insertion inChunks;
    checkInsertion(fd, table.size(), line, &inChunks, options);
    EXPECT_EQ(found, summary(inChunks))
        << "line " << line << ", chunks of " << chunkSize << "\n"
        << table;
    EXPECT_EQ(insertion.subject.number, inChunks.subject.number);
    EXPECT_EQ(insertion.beforePlace.number, inChunks.beforePlace.number);
    EXPECT_EQ(insertion.afterPlace.number, inChunks.afterPlace.number);
    EXPECT_EQ(insertion.lastPlace.lastLine, inChunks.lastPlace.lastLine);
  }
  close(fd);
  return found;
}

TEST(InsertionCheck, TellsWhereEachLineFallsAndTheOpenLinesAroundIt) {
  const std::string table =
      "{\n"                                // 1
      "  Entries: [ // entries\n"          // 2: open
      "    {Metadata: {Species: 1}},\n"    // 3: open
      "\n"                                 // 4: open
      "    {\n"                            // 5
      "      Metadata: {Species: 2}\n"     // 6
      "    }, /* a comment\n"              // 7
      "    that goes on */\n"              // 8: open
      "    {Metadata: {Species: 3}}, {\n"  // 9
      "      Metadata: {Species: 4}\n"     // 10
      "    }\n"                            // 11
      "  ]\n"                              // 12
      "}";                                 // 13, with no "\n"
  struct Case {
    uint64_t line;
    const char* found;
  };
  const Case kCases[] = {
      {1, "header 0 2"},
      {2, "between"},
      {3, "between"},
      {4, "between"},
      {5, "inside 4 8"},
      {6, "inside 4 8"},
      {7, "comment 4 8"},  // Its "\n" is inside the comment.
      {8, "between"},
      {9, "goes-on 8 0"},  // Only the last entry follows,
                           // with no ','.
      {10, "inside 8 0"},
      {11, "no-comma 8 0"},
      {12, "after 8 0"},
      {13, "after 8 0"},
      {14, "past 8 0"},
      {4294967296, "past 8 0"},
  };
  for (const Case& c : kCases) {
    for (size_t step : {size_t{1}, size_t{7}, size_t{1} << 20}) {
      EXPECT_EQ(c.found, check(table, c.line, step))
          << "line " << c.line << ", step " << step;
    }
  }
}

TEST(InsertionCheck, WaitsForEveryPlaceThatEndsOnTheLine) {
  // Several places end on one line: the line's "\n" lies in the gap of the
  // last of them, whatever the first said.
  struct Case {
    const char* table;
    uint64_t line;
    const char* found;
  };
  const Case kCases[] = {
      // The '[' line also holds the first entry and its ','.
      {"{\n  Entries: [ {Metadata: {Species: 1}},\n"
       "    {Metadata: {Species: 2}},\n  ]\n}\n",
       2, "between"},
      // Two whole entries on one line.
      {"{Entries: [\n  {Metadata: {Species: 1}}, {Metadata: {Species: 2}},\n"
       "]}\n",
       2, "between"},
      // An entry that ends where the next, whole, begins.
      {"{Entries: [\n  {\n  Metadata: {Species: 1}\n  }, "
       "{Metadata: {Species: 2}},\n]}\n",
       4, "between"},
      // And where the next goes on: the ',' line goes on.
      {"{Entries: [\n  {Metadata: {Species: 1}}, {\n"
       "  Metadata: {Species: 2}},\n]}\n",
       2, "goes-on 1 3"},
      // The '[' line goes on into an entry, and one a line after it.
      {"{Entries: [ {\n  Metadata: {Species: 1}}, {Metadata: {Species: 2}}\n"
       "]}\n",
       1, "header 0 0"},
      {"{Entries: [ {Metadata: {Species: 1}}, {Metadata: {Species: 2}}\n"
       "]}\n",
       1, "no-comma 0 0"},
  };
  for (const Case& c : kCases) {
    for (size_t step : {size_t{1}, size_t{1} << 20}) {
      EXPECT_EQ(c.found, check(c.table, c.line, step))
          << c.table << "line " << c.line << ", step " << step;
    }
  }
}

TEST(InsertionCheck, ATableThatGrewOrShrankIsCheckedAsFarAsTheReadInOrder) {
  // A table that changed size after it was measured: the read in chunks
  // reads no further than a byte past the size it was given, or to the
  // file's end, as the read in order does, and ends.
  std::string table = "{\n  Entries: [\n";
  for (int i = 1; i <= 40; ++i) {
    table +=
        "    {\n      Metadata: {Species: " + std::to_string(i) + "}\n    },\n";
  }
  table += "  ]\n}\n";
  static const ScratchFolder folder;
  folder.write("table.json", table);
  const int fd = open(folder.at("table.json").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const uint64_t lines =
      static_cast<uint64_t>(std::count(table.begin(), table.end(), '\n'));
  for (uint64_t size :
       {table.size() / 2, table.size() - 1, table.size() + 500}) {
    for (uint64_t line : {uint64_t{2}, lines / 2, lines - 2, lines + 5}) {
      PreadSource inOrder(fd, size + 1);
      Insertion expected;
      checkInsertion(&inOrder, line, &expected);
      Insertion inChunks;
      checkInsertion(fd, size, line, &inChunks, smallChunks(64));
      EXPECT_EQ(summary(expected), summary(inChunks))
          << "size " << size << ", line " << line;
      EXPECT_EQ(expected.error.message, inChunks.error.message);
      EXPECT_EQ(expected.error.line, inChunks.error.line);
      EXPECT_EQ(expected.error.column, inChunks.error.column);
    }
  }
  close(fd);
}

TEST(InsertionCheck, StopsOnceItKnowsAndCannotTellWithoutAnEntryList) {
  struct Case {
    const char* table;
    uint64_t line;
    const char* found;
  };
  const Case kCases[] = {
      // A fault after the place is never reached.
      {"{E: [\n{Metadata: {Species: 1}},\n]} x", 1, "between"},
      {"{E: [\n{Metadata: {Species: 1}},\n{Metadata: {Species: 2}} x\n]}", 1,
       "between"},
      // A refused line needs the next open line, and no more.
      {"{E: [\n{Metadata:\n{Species: 1}},\n{x\n]}", 2, "inside 1 3"},
      // A fault before the place, or no entry list: no verdict.
      {"{E: [\n{Metadata: {Species: 1}} x\n]}\n", 3, "unchecked 1 0"},
      {"{E: [1, 2]}\n", 1, "unchecked 0 0"},
      {"", 1, "unchecked 0 0"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.found, check(c.table, c.line, 1 << 20)) << c.table;
  }
  StringSource source("{E: [1]}", 1 << 20);
  Insertion insertion;
  checkInsertion(&source, 1, &insertion);
  EXPECT_TRUE(insertion.error.noEntryList);
}

}  // namespace
}  // namespace add_entry
