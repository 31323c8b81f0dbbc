#include "dialogue/dialogue.h"

#include <gtest/gtest.h>

#include <sstream>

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

}  // namespace
}  // namespace add_entry
