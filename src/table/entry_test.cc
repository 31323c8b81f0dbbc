#include "table/entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "testing/entry_request.h"

namespace add_entry {
namespace {

// The pieces every expected entry is assembled from, written out by hand.
const char kPathLines[] =
    "      ModelPath: \"bin/pokemon/m\",\n"
    "      ConfigPath: \"bin/pokemon/c\",\n"
    "      ArchivePath: \"bin/archive/pokemon/a\",\n";
// The field element closes without a comma because it is the last in the list.
const char kAllAnimations[] =
    "      Animations: [\n"
    "        {\n"
    "          Name: \"battle\",\n"
    "          Path: \"bin/pokemon/b\"\n"
    "        },\n"
    "        {\n"
    "          Name: \"camp\",\n"
    "          Path: \"bin/pokemon/k\"\n"
    "        },\n"
    "        {\n"
    "          Name: \"field\",\n"
    "          Path: \"bin/pokemon/f\"\n"
    "        }\n"
    "      ]\n"
    "    },\n";
// The same list without the four lines of the camp element, which makes 11 lines instead of 15.
const char kLgpeAnimations[] =
    "      Animations: [\n"
    "        {\n"
    "          Name: \"battle\",\n"
    "          Path: \"bin/pokemon/b\"\n"
    "        },\n"
    "        {\n"
    "          Name: \"field\",\n"
    "          Path: \"bin/pokemon/f\"\n"
    "        }\n"
    "      ]\n"
    "    },\n";

// Counts newlines, so an unfinished last line would not be counted.
int countLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

TEST(RenderEntry, EveryVariantByteForByte) {
  struct Case {
    int32_t species;
    bool female, shiny, lgpe;
    const char* metadata;  // Everything up to the ModelPath line.
    int lines;
    std::optional<int32_t> form = std::nullopt;
  };
  const Case kCases[] = {
      {25, false, false, false,
       "    {\n      Metadata: {\n        Species: 25\n      },\n", 22},
      {25, false, false, true,
       "    {\n      Metadata: {\n        Species: 25\n      },\n", 18},
      {3, true, false, false,
       "    {\n      Metadata: {\n        Species: 3,\n"
       "        Gender: \"Female\"\n      },\n",
       23},
      {3, true, false, true,
       "    {\n      Metadata: {\n        Species: 3,\n"
       "        Gender: \"Female\"\n      },\n",
       19},
      {25, false, true, false,
       "    {\n      Metadata: {\n        Species: 25,\n"
       "        Shiny: true\n      },\n",
       23},
      {25, false, true, true,
       "    {\n      Metadata: {\n        Species: 25,\n"
       "        Shiny: true\n      },\n",
       19},
      // Only a female shiny entry starts with an empty line.
      {25, true, true, false,
       "\n    {\n      Metadata: {\n        Species: 25,\n"
       "        Gender: \"Female\",\n        Shiny: true\n      },\n",
       25},
      {25, true, true, true,
       "\n    {\n      Metadata: {\n        Species: 25,\n"
       "        Gender: \"Female\",\n        Shiny: true\n      },\n",
       21},
      {0, false, false, false,
       "    {\n      Metadata: {\n        Species: 0\n      },\n", 22},
      {-5, false, true, false,
       "    {\n      Metadata: {\n        Species: -5,\n"
       "        Shiny: true\n      },\n",
       23},
      {-2147483647 - 1, false, false, false,
       "    {\n      Metadata: {\n        Species: -2147483648\n      },\n",
       22},
      // An alternative form: one line more, after the species.
      {52, false, false, false,
       "    {\n      Metadata: {\n        Species: 52,\n"
       "        Form: 1\n      },\n",
       23, 1},
      {52, true, false, true,
       "    {\n      Metadata: {\n        Species: 52,\n"
       "        Form: 0,\n        Gender: \"Female\"\n      },\n",
       20, 0},
      {52, true, true, false,
       "\n    {\n      Metadata: {\n        Species: 52,\n"
       "        Form: 2147483647,\n        Gender: \"Female\",\n"
       "        Shiny: true\n      },\n",
       26, 2147483647},
  };
  for (const Case& c : kCases) {
    EntryRequest request = wordsMCABKF();
    request.species = c.species;
    request.female = c.female;
    request.shiny = c.shiny;
    request.lgpe = c.lgpe;
    request.form = c.form;
    const std::string expected = std::string(c.metadata) + kPathLines +
                                 (c.lgpe ? kLgpeAnimations : kAllAnimations);
    const std::string text = renderEntry(request);
    SCOPED_TRACE(testing::Message()
                 << "species " << c.species << " female " << c.female
                 << " shiny " << c.shiny << " lgpe " << c.lgpe);
    EXPECT_EQ(expected, text);
    EXPECT_EQ(c.lines, countLines(text));
  }
}

// The path is a word found nowhere else in the entry, so searching the whole text shows that it
// was not written under another key either.
TEST(RenderEntry, LgpeLeavesOutTheCampPathItWasGiven) {
  EntryRequest request = wordsMCABKF();
  request.campAnimPath = "only_in_camp";
  request.lgpe = true;
  EXPECT_EQ(std::string::npos, renderEntry(request).find("only_in_camp"));
}

TEST(EscapeWord, QuotesBackslashesAndControlBytes) {
  struct Case {
    std::string word;
    std::string escaped;
  };
  // The cases with control bytes give their length explicitly; without it, the string holding a
  // zero byte would end before that byte and come out empty. In the case of a backslash followed
  // by a quote, each is escaped by itself, so two bytes become four.
  const Case kCases[] = {
      {"plain/path_01.gfbmdl", "plain/path_01.gfbmdl"},
      {"a\"b", "a\\\"b"},
      {"dir\\file", "dir\\\\file"},
      {"\\\"", "\\\\\\\""},
      {std::string("\x01", 1), "\\u0001"},
      {std::string("x\x1fy", 3), "x\\u001fy"},
      {std::string("\0", 1), "\\u0000"},
      // Bytes from 0x20 up pass through, whether or not they are UTF-8.
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xff\xfe\x7f", "\xff\xfe\x7f"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.escaped, escapeWord(c.word)) << "word: " << c.word;
  }
}

TEST(RenderEntry, EscapesEveryWordInItsPathLine) {
  // The flags keep their defaults; with lgpe false the camp path is written and can be checked
  // too.
  EntryRequest request;
  request.modelPath = "m\"";
  // A lone backslash at the end of a word would escape the closing quote if it were not doubled.
  request.configPath = "c\\";
  request.archiveName = std::string("a\x02", 2);
  request.battleAnimPath = "b\"";
  request.campAnimPath = "k\"";
  request.fieldAnimPath = "f\"";
  const std::string text = renderEntry(request);
  // Each search runs to the end of the line, so it also shows that the closing quote stays plain
  // after an escaped byte. The different first letters tell the three animation paths apart.
  EXPECT_NE(std::string::npos,
            text.find("      ModelPath: \"bin/pokemon/m\\\"\",\n"));
  EXPECT_NE(std::string::npos,
            text.find("      ConfigPath: \"bin/pokemon/c\\\\\",\n"));
  EXPECT_NE(
      std::string::npos,
      text.find("      ArchivePath: \"bin/archive/pokemon/a\\u0002\",\n"));
  EXPECT_NE(std::string::npos,
            text.find("          Path: \"bin/pokemon/b\\\"\"\n"));
  EXPECT_NE(std::string::npos,
            text.find("          Path: \"bin/pokemon/k\\\"\"\n"));
  EXPECT_NE(std::string::npos,
            text.find("          Path: \"bin/pokemon/f\\\"\"\n"));
}

}  // namespace
}  // namespace add_entry
