#include "table/line_copier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace add_entry {
namespace {

TEST(LineCopier, CountsNewlinesHoweverManyALaneMeets) {
  // Sixteen lanes count a newline each a round: text of newlines alone
  // fills every lane on every round, up to where a lane of 8 bits would
  // wrap (128 as a signed count, 256 as an unsigned one) and past it.
  struct Case {
    const char* what;
    std::string text;
  };
  const Case kCases[] = {
      {"none", std::string(1000, 'x')},
      {"fewer than a lane's width", "a\nb\n"},
      {"127 rounds of newlines", std::string(size_t{16} * 127, '\n')},
      {"128 rounds", std::string(size_t{16} * 128, '\n')},
      {"255 rounds", std::string(size_t{16} * 255, '\n')},
      {"256 rounds", std::string(size_t{16} * 256, '\n')},
      {"a long run and a short tail", std::string(size_t{16} * 1000 + 7, '\n')},
      {"every other byte",
       [] {
         std::string text;
         for (int i = 0; i < 9000; ++i) text += "\nx";
         return text;
       }()},
  };
  for (const Case& c : kCases) {
    const auto expected =
        static_cast<uint64_t>(std::count(c.text.begin(), c.text.end(), '\n'));
    EXPECT_EQ(expected,
              countNewlines(c.text.data(), c.text.data() + c.text.size()))
        << c.what;
    // From every start within a lane's width, so that the rounds meet the
    // bytes at every alignment.
    for (size_t start = 1; start < 16 && start < c.text.size(); ++start) {
      const auto fromStart = static_cast<uint64_t>(std::count(
          c.text.begin() + static_cast<long>(start), c.text.end(), '\n'));
      EXPECT_EQ(fromStart, countNewlines(c.text.data() + start,
                                         c.text.data() + c.text.size()))
          << c.what << " from " << start;
    }
  }
}

}  // namespace
}  // namespace add_entry
