#ifndef ADD_ENTRY_PROCESS_VERSION_H_
#define ADD_ENTRY_PROCESS_VERSION_H_

#include <string>

namespace add_entry {

// What `PROGRAM --version` prints: the name and version on the first line,
// then the copyright and the licence, as GNU tools give them. The version is
// the one project() sets in CMakeLists.txt, passed in as ADD_ENTRY_VERSION.
inline std::string versionText(const std::string& program,
                               const char* version) {
  return program + " " + version +
         "\n"
         "Copyright (C) 2026 the add-entry developers\n"
         "License MIT: <https://opensource.org/licenses/MIT>\n"
         "This is free software: you are free to change and redistribute "
         "it.\n"
         "There is NO WARRANTY, to the extent permitted by law.\n";
}

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_VERSION_H_
