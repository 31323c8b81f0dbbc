#ifndef ADD_ENTRY_TABLE_ENTRY_H_
#define ADD_ENTRY_TABLE_ENTRY_H_

#include <cstdint>
#include <optional>
#include <string>

namespace add_entry {

// The answers that shape one new entry of the resource table. The six words
// are kept exactly as the user typed them; renderEntry escapes them.
struct EntryRequest {
  int32_t species = 0;
  // An alternative form: the entry then holds "Form: N" after its species.
  std::optional<int32_t> form;
  bool female = false;
  bool shiny = false;
  bool lgpe = false;        // An LGPE archive: the entry has no camp animation.
  std::string modelPath;    // Below "bin/pokemon/".
  std::string configPath;   // Below "bin/pokemon/".
  std::string archiveName;  // File name below "bin/archive/pokemon/".
  std::string battleAnimPath;  // Below "bin/pokemon/".
  std::string campAnimPath;    // Below "bin/pokemon/"; not written for LGPE.
  std::string fieldAnimPath;   // Below "bin/pokemon/".
};

// Returns the text of the entry that `request` describes: 18 to 26 lines,
// each one, the last included, ending in "\n".
std::string renderEntry(const EntryRequest& request);

// Returns `word` made safe for the inside of a double-quoted string: '"'
// becomes \", '\' becomes \\ and a byte below 0x20 becomes \u00XX (lowercase
// hex). Every other byte, valid UTF-8 or not, stays as it is.
std::string escapeWord(const std::string& word);

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_ENTRY_H_
