#include "dialogue/dialogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <new>
#include <sstream>
#include <utility>

#include "dialogue/line_check.h"
#include "process/standard_streams.h"
#include "reader/insertion_check.h"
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
    EXPECT_EQ(c.failed, in.fail()) << c.input;
  }
}

TEST(AskNumber, ReadsWithTheSignedRules) {
  struct Case {
    const char* input;
    int32_t value;
    bool failed;
  };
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

TEST(Ask, WritesThePromptAndReadsOneTokenAtATime) {
  std::istringstream in("  first second\nthird");
  std::ostringstream out;
  EXPECT_EQ("first", askWord(in, out, "\nA\n"));
  EXPECT_EQ("second", askWord(in, out, "\nB\n"));
  EXPECT_EQ("third", askWord(in, out, "\nC\n"));
  EXPECT_EQ("\nA\n\nB\n\nC\n", out.str());
}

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
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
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
    FailingInput console("25 0 m c", c.fail);
    std::istream in(&console);
    std::ostringstream out, err;
    EXPECT_EQ(1, runDialogue(in, out, err, folder.path()));
    EXPECT_EQ(c.message, err.str());
    EXPECT_TRUE(folder.list("out").empty());
  }
}

// What add-entry says of answer `n` on `table`: the refusal, or "".
std::string refusalOf(const std::string& table, uint32_t n) {
  StringSource source(table, table.size());
  Insertion insertion;
  checkInsertion(&source, uint64_t{n} + 1, &insertion);
  std::string refusal, warning;
  judgeInsertion(insertion, n, "t.json", &refusal, &warning);
  return refusal + warning;
}

TEST(JudgeInsertion, WordsEachRefusal) {
  const std::string table =
      "{\n"                           // 1
      "  Entries: [ {\n"              // 2: the '[' line goes on
      "    Metadata: {Species: 1}\n"  // 3
      "  },\n"                        // 4: open
      "  {Metadata: {Species: 2}\n"   // 5: the last entry, with no ','
      "  } /* a comment\n"            // 6: and a comment on its '}' line
      "  of two lines */\n"           // 7
      "]}\n";                         // 8
  struct Case {
    uint32_t n;
    const char* refusal;
  };
  const Case kCases[] = {
      {0,
       "line 1 is in the table's header, before the entry list; 3 puts the "
       "new entry after the entry of species 1"},
      {1,
       "line 2 goes on after the '[' that opens the entry list; 3 puts the "
       "new entry after the entry of species 1"},
      {3, ""},
      // The comma needs a line break too: the comment goes on after it.
      {5,
       "line 6 ends the last entry, of species 2 (lines 5-6), which has no "
       "',' after it: add a ',' and a line break after the '}' on line 6 "
       "first, then answer 5; 3 puts the new entry before it"},
      {6,
       "line 7 is after the entry list; 3 puts the new entry after the entry "
       "of species 1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.refusal, refusalOf(table, c.n)) << "answer " << c.n;
  }
}

}  // namespace
}  // namespace add_entry
