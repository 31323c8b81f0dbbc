/*
 * Tests the dialogue from single questions up to whole runs, and the wording of the replies to bad
 * line answers. The ask functions read from string streams, so both the value and the stream's
 * state can be checked. Whole runs work in a scratch folder that holds a table and an "out"
 * folder, and are judged by exit status, error text and what "out" holds afterwards. The wording
 * test bypasses the dialogue: refusalOf() passes a table in memory through checkInsertion() and
 * then judgeInsertion(). Throughout, answer n means that the new entry goes after line n+1.
 */
#include "dialogue/dialogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>

#include "dialogue/line_check.h"
#include "process/standard_streams.h"
#include "reader/insertion_check.h"
#include "table/entry.h"
#include "testing/entry_request.h"
#include "testing/same_bytes.h"
#include "testing/scratch_folder.h"
#include "testing/string_source.h"

namespace add_entry {
namespace {

TEST(AskLineNumber, ReadsWithTheUnsignedRules) {
  struct Case {
    const char* input;
    uint32_t value;
    bool failed;
  };
  // A minus sign is accepted for an unsigned number: the magnitude is read first and then negated
  // modulo 2^32, so -4294967295 becomes 4294967296 - 4294967295 = 1. Only a magnitude above
  // 4294967295 fails, and it gives the largest value whatever the sign.
  const Case kCases[] = {
      {"5\n", 5, false},
      {"  \n\t 7 rest", 7, false},
      {"-1", 4294967295u, false},  // Wraps modulo 2^32 without failing.
      {"-4294967295", 1, false},
      {"4294967295", 4294967295u, false},
      {"4294967296", 4294967295u, true},   // Too large.
      {"-4294967296", 4294967295u, true},  // Too large in magnitude.
      {"abc", 0, true},
      {"", 0, true},
  };
  for (const Case& c : kCases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(c.value, askLineNumber(in, out, "?")) << c.input;
    // Reading up to the end of the text sets only the end-of-file state, so "4294967295" with
    // nothing after it does not count as failed.
    EXPECT_EQ(c.failed, in.fail()) << c.input;
  }
}

TEST(AskNumber, ReadsWithTheSignedRules) {
  struct Case {
    const char* input;
    int32_t value;
    bool failed;
  };
  // A number out of range fails but still yields the nearest limit, while text with no digits
  // yields 0. "12abc" succeeds because reading stops at the first character that cannot belong to
  // the number. The lowest value is written as a subtraction because 2147483648 alone does not fit
  // an int.
  const Case kCases[] = {
      {"25", 25, false},
      {"-5", -5, false},
      {"+7", 7, false},
      {"12abc", 12, false},
      {"2147483648", 2147483647, true},
      {"-2147483649", -2147483647 - 1, true},
      {"abc", 0, true},
  };
  for (const Case& c : kCases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(c.value, askNumber(in, out, "?")) << c.input;
    EXPECT_EQ(c.failed, in.fail()) << c.input;
  }
}

// Answers may share a line or be spread over several, since leading whitespace of any kind is
// skipped. The prompts come out exactly as given, with nothing added between them.
TEST(Ask, WritesThePromptAndReadsOneTokenAtATime) {
  std::istringstream in("  first second\nthird");
  std::ostringstream out;
  EXPECT_EQ("first", askWord(in, out, "\nA\n"));
  EXPECT_EQ("second", askWord(in, out, "\nB\n"));
  EXPECT_EQ("third", askWord(in, out, "\nC\n"));
  EXPECT_EQ("\nA\n\nB\n\nC\n", out.str());
}

// "abc" is no number, so the first question sets the fail state. The 5, the word and the 1 that
// follow would each be a fitting answer, which shows that the later questions return their empty
// values without reading on.
TEST(Ask, NothingIsReadOnceTheInputHasFailed) {
  std::istringstream in("abc 5 word 1");
  std::ostringstream out;
  EXPECT_EQ(0, askNumber(in, out, ""));
  EXPECT_EQ(0u, askLineNumber(in, out, ""));
  EXPECT_EQ("", askWord(in, out, ""));
  EXPECT_EQ(0, askChoice(in, out, ""));
}

// Hands out `text`, then fails the way `fail` does.
class FailingInput : public std::streambuf {
 public:
  FailingInput(std::string text, void (*fail)())
      : text_(std::move(text)), fail_(fail) {
    // The read pointers go into the member text_, not the parameter, which has been moved from by
    // now. text_ must therefore stay unchanged while the buffer is in use.
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  // Called once the text is used up. Both functions given in the test throw, so the end-of-file
  // return is reached only with a `fail` that returns.
  int_type underflow() override {
    fail_();
    return traits_type::eof();
  }

 private:
  std::string text_;
  void (*fail_)();
};

TEST(RunDialogue, AConsoleThatFailsIsReportedAndWritesNoTable) {
  struct Case {
    void (*fail)();
    const char* message;
  };
  const Case kCases[] = {
      {[] { throw ConsoleReadError{"Input/output error"}; },
       "add-entry: cannot read standard input: Input/output error; no table "
       "was written\n"},
      {[] { throw std::bad_alloc(); },
       "add-entry: out of memory; no table was written\n"},
  };
  for (const Case& c : kCases) {
    ScratchFolder folder;
    // Line 1 holds the entry list's '[': answer 0 puts the entry first.
    folder.write("poke_resource_table.json",
                 "{Entries: [\n  {Metadata: {Species: 1}},\n]}\n");
    mkdir(folder.at("out").c_str(), 0777);
    // No whitespace follows the "c", so the read of that fourth answer asks for one more character
    // and meets the failure there, after the species and the line have been taken. The stream
    // would swallow the exception and just turn bad, had runDialogue() not set it to throw.
    FailingInput console("25 0 m c", c.fail);
    std::istream in(&console);
    std::ostringstream out, err;
    EXPECT_EQ(1, runDialogue(in, out, err, folder.path()));
    EXPECT_EQ(c.message, err.str());
    EXPECT_TRUE(folder.list("out").empty());
  }
}

TEST(RunDialogue, ChecksAndCopiesAHeadOfAnyLength) {
  // Species i's entry holds lines 5i-2 to 5i+2, so answer 5i+1 puts the new
  // entry after it. Past the first 16 KiB the check goes on beside the copy,
  // on two threads; past 2 MiB the check has workers of its own.
  std::string table = "{\n  Entries: [\n";
  for (int i = 1; i <= 40000; ++i) {
    table += "    {\n      Metadata: {\n        Species: " + std::to_string(i) +
             "\n      }\n    },\n";
  }
  table += "  ]\n}\n";
  // Each entry takes 57 bytes and the digits of its species, about 2.47 million bytes in all. A
  // smaller table could pass the test without reaching the part past 2 MiB.
  ASSERT_GT(table.size(), size_t{2} << 20);
  // The expected bytes are right only while this request agrees with the answers typed into the
  // runs below.
  EntryRequest request = wordsMCABKF();
  request.species = 25;
  const std::string entry = renderEntry(request);
  // The byte after line `line`.
  const auto after = [&](uint32_t line) {
    size_t at = 0;
    // Each step moves just past the next line end, so after(0) is 0 and after(2) is 15, the start
    // of the first entry. The table must have that many lines: a search that finds nothing would
    // wrap `at` round to 0.
    for (uint32_t i = 0; i < line; ++i) at = table.find('\n', at) + 1;
    return at;
  };
  // With a line end after the last answer, the input holds every answer
  // whole at the line question, and the entry and the rest of the table
  // are written beside the check; without, only once they are read.
  for (const char* end : {"", "\n"}) {
    // These follow species 1, 20000 and 39999, by 5i+1. Their places lie within the first 16 KiB,
    // about 1.2 million bytes in, and past 2 MiB, so each way of checking gets a run.
    for (const uint32_t n : {6u, 100001u, 199996u}) {
      ScratchFolder folder;
      folder.write("poke_resource_table.json", table);
      mkdir(folder.at("out").c_str(), 0777);
      std::istringstream in(std::to_string(25) + " " + std::to_string(n) +
                            " m c a b k f 2 2 2" + end);
      std::ostringstream out, err;
      ASSERT_EQ(0, runDialogue(in, out, err, folder.path())) << err.str();
      const size_t head = after(n + 1);
      // Compares the whole file, so a byte lost, repeated or changed on either side of the new
      // entry fails the test.
      EXPECT_TRUE(sameBytes(table.substr(0, head) + entry + table.substr(head),
                            folder.read("out/poke_resource_table.json")))
          << "answer " << n;
    }
  }
  // Inside the entry of species 30000, far past the start: refused, with
  // the copy's thread waited for and nothing left in "out".
  ScratchFolder folder;
  folder.write("poke_resource_table.json", table);
  mkdir(folder.at("out").c_str(), 0777);
  std::istringstream in("25 149999 m c a b k f 2 2 2\n");
  std::ostringstream out, err;
  EXPECT_EQ(1, runDialogue(in, out, err, folder.path()));
  EXPECT_NE(std::string::npos,
            err.str().find("answer 149999 would put the new entry inside the "
                           "entry of species 30000"))
      << err.str();
  EXPECT_TRUE(folder.list("out").empty());
}

// What add-entry says of answer `n` on `table`: the refusal, or "".
std::string refusalOf(const std::string& table, uint32_t n) {
  StringSource source(table, table.size());
  Insertion insertion;
  checkInsertion(&source, uint64_t{n} + 1, &insertion);
  std::string refusal, warning;
  judgeInsertion(insertion, n, "t.json", &refusal, &warning);
  // judgeInsertion() sets one of the two at most, so joining them loses nothing, and a warning
  // where none is expected shows up as a mismatch.
  return refusal + warning;
}

TEST(JudgeInsertion, WordsEachRefusal) {
  std::ifstream sampleFile(ADD_ENTRY_EXAMPLES "/poke_resource_table.json");
  const std::string sample((std::istreambuf_iterator<char>(sampleFile)),
                           std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty text, which is caught here before the cases run on
  // it.
  ASSERT_FALSE(sample.empty());
  // The line breaks decide the verdicts: a line is open when a new entry can follow it. Moving one
  // shifts the answers and line ranges in the expected texts.
  const std::string handmade =
      "{\n"                                        // 1
      "  Entries: [ {\n"                           // 2: '[' goes on
      "    Metadata: {Species: 1}\n"               // 3
      "  }, {\n"                                   // 4: ',' goes on
      "    Metadata: {Species: 2, Shiny: true}\n"  // 5
      "  },\n"                                     // 6: open
      "  /* a comment\n"                           // 7
      "  */\n"                                     // 8: open
      "  {\n"                                      // 9
      "    Metadata: {Species: 7}\n"               // 10
      "  }, {Metadata: {Species: 8}},\n"           // 11: open
      // 12: no ',', and a comment that goes on after its '}'
      "  {Metadata: {Species: 9, Gender: \"Female\"}} /* two\n"
      "  lines */\n"  // 13
      "]}\n";         // 14
  struct Case {
    const std::string* table;
    uint32_t n;
    const char* refusal;
  };
  const Case kCases[] = {
      {&sample, 5, ""},
      {&sample, 74, ""},  // The blank line at the start of an entry.
      {&sample, 0,
       "answer 0 would put the new entry in the table's header, before the "
       "entry list; answer 5 puts it before the first entry"},
      {&sample, 14,
       "answer 14 would put the new entry inside the entry of species 1 "
       "(lines 7-28); answer 5 puts it before that entry and 27 after that "
       "entry"},
      {&sample, 140,
       "answer 140 would put the new entry after the entry list; answer 139 "
       "puts it after the entry of species 133, LGPE (lines 123-140)"},
      {&sample, 200,
       "answer 200 is past the end of t.json (142 lines, so the largest "
       "answer is 141); answer 139 puts the new entry after the entry of "
       "species 133, LGPE (lines 123-140)"},
      {&handmade, 1,
       "answer 1 would put the new entry inside line 2, which goes on after "
       "the '[' that opens the entry list: break the line after the '[' to "
       "put it first; answer 5 puts it after the entry of species 2, shiny "
       "(lines 4-6)"},
      {&handmade, 2,
       "answer 2 would put the new entry inside the entry of species 1 "
       "(lines 2-4); answer 5 puts it after the entry of species 2, shiny "
       "(lines 4-6)"},
      {&handmade, 3,
       "answer 3 would put the new entry inside line 4, which goes on after "
       "the ',' that ends the entry of species 1 (lines 2-4): break the line "
       "after that ',' to put it after that entry; answer 5 puts it after "
       "the entry of species 2, shiny (lines 4-6)"},
      {&handmade, 4,
       "answer 4 would put the new entry inside the entry of species 2, "
       "shiny (lines 4-6); answer 5 puts it after that entry"},
      {&handmade, 6,
       "answer 6 would put the new entry inside a comment between entries; "
       "answer 5 or 7 puts it after the entry of species 2, shiny (lines "
       "4-6)"},
      // Two entries end on line 11: the one after is named, not "that".
      {&handmade, 8,
       "answer 8 would put the new entry inside the entry of species 7 "
       "(lines 9-11); answer 7 puts it before that entry and 10 after the "
       "entry of species 8 (line 11)"},
      {&handmade, 10, ""},
      {&handmade, 11,
       "answer 11 would put the new entry after the last entry (species 9, "
       "female, line 12), which has no ',' after it: add a ',' and a line "
       "break after its '}' on line 12 first, then answer 11 again; answer "
       "10 puts it before that entry"},
      {&handmade, 12,
       "answer 12 would put the new entry after the entry list, whose last "
       "entry (species 9, female, line 12) has no ',' after it: add a ',' "
       "and a line break after its '}' on line 12 first, then answer 11 to "
       "put it after that entry; answer 10 puts it after the entry of "
       "species 8 (line 11)"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.refusal, refusalOf(*c.table, c.n)) << "answer " << c.n;
  }
}

}  // namespace
}  // namespace add_entry
