// Writes the tables the programs are trained on for their profile-guided
// build: entries of every variant, as a maintained table has them.
//
// Usage: training-table TABLE ENTRIES [--mixed]
//
// With --mixed, the table also has what a hand-edited one may: comments,
// single quotes, unquoted and escaped texts, numbers in other forms, a few
// paths of 200 KiB, and "\r\n" line ends. Prints the three answers
// add-entry is trained with, one a line: those that put the new entry after
// the header, after the middle entry and after the last one (an answer is
// one less than the line the entry goes after).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

namespace {

struct Writer {
  std::string text;
  uint64_t lines = 0;
  bool mixed = false;

  void line(const std::string& content) {
    text += content;
    text += mixed ? "\r\n" : "\n";
    ++lines;
  }
};

std::string quoted(const std::string& text, bool single) {
  const char quote = single ? '\'' : '"';
  return quote + text + quote;
}

void writeEntry(Writer* out, uint64_t index) {
  const uint64_t species = index % 898 + 1;
  const bool female = index % 3 == 1, shiny = index % 4 == 2;
  const bool lgpe = index % 5 == 3, form = index % 7 == 4;
  const bool odd = out->mixed && index % 6 == 5;  // Written by hand.
  char name[32];
  snprintf(name, sizeof name, "pm%04u_%02d_%02d",
           static_cast<unsigned>(species), form ? 1 : 0, female ? 1 : 0);
  const std::string n = name;
  if (female && shiny) out->line("");
  if (odd) out->line("    // " + n + ", as it was added by hand");
  out->line("    {");
  out->line("      Metadata: {");
  const bool more = female || shiny || form;
  out->line("        Species: " +
            (odd ? "0x" + std::to_string(species / 16) + "0 /* hex */"
                 : std::to_string(species)) +
            (more ? "," : ""));
  if (form) {
    out->line(std::string("        Form: ") + (odd ? "+1" : "1") +
              (female || shiny ? "," : ""));
  }
  if (female) {
    out->line(std::string(odd ? "        'Gender': " : "        Gender: ") +
              quoted("Female", odd) + (shiny ? "," : ""));
  }
  if (shiny) out->line("        Shiny: true");
  out->line("      },");
  // Now and then a path far longer than a real one, which the lexer reads
  // another way.
  const std::string model = out->mixed && index % 250 == 17
                                ? std::string(size_t{200} << 10, 'm')
                                : n + "/" + n + ".gfbmdl";
  out->line("      ModelPath: " + quoted("bin/pokemon/" + model, odd) + ",");
  out->line("      ConfigPath: " +
            quoted("bin/pokemon/" + n + "/" + n + ".gfbcfg", false) + ",");
  out->line("      ArchivePath: " +
            quoted(odd ? "bin\\/archive\\/pokemon\\/" + n + ".gfpak"
                       : "bin/archive/pokemon/" + n + ".gfpak",
                   false) +
            ",");
  out->line("      Animations: [");
  const char* kinds[] = {"battle", "camp", "field"};
  for (int i = 0; i < 3; ++i) {
    if (lgpe && i == 1) continue;
    out->line("        {");
    out->line("          Name: " + quoted(kinds[i], odd) + ",");
    out->line("          Path: " + quoted("bin/pokemon/" + n + "/anm/" + n +
                                              "_" + kinds[i] + ".gfbanmcfg",
                                          false));
    out->line(i < 2 ? "        }," : "        }");
  }
  out->line(odd ? "      ],  // the animations" : "      ]");
  out->line("    },");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--mixed") != 0)) {
    std::cerr << "usage: training-table TABLE ENTRIES [--mixed]\n";
    return 2;
  }
  const uint64_t entries = std::stoull(argv[2]);
  Writer out;
  out.mixed = argc == 4;
  out.line("{");
  out.line("  Version: 2,");
  out.line("  Game: \"training\",");
  out.line(out.mixed ? "  /* a table edited by hand */" : "  Note: \"\",");
  out.line("  Flags: 0,");
  out.line("  Entries: [");
  const uint64_t afterHeader = out.lines;
  uint64_t afterMiddle = afterHeader;
  for (uint64_t i = 0; i < entries; ++i) {
    writeEntry(&out, i);
    if (i == entries / 2) afterMiddle = out.lines;
  }
  const uint64_t afterLast = out.lines;
  out.line("  ]");
  out.line("}");
  std::ofstream file(argv[1], std::ios::binary);
  file << out.text;
  file.close();
  if (!file) {
    std::cerr << "training-table: cannot write " << argv[1] << "\n";
    return 1;
  }
  std::cout << afterHeader - 1 << "\n"
            << afterMiddle - 1 << "\n"
            << afterLast - 1 << "\n";
  return 0;
}
