/*
 * Tests one argument against one option name, by prefix first and then by what follows it.
 */
#include "process/options.h"

#include <string.h>

namespace add_entry {

bool optionValue(const std::vector<std::string>& args, const char* name,
                 size_t* at, std::string* value, bool* missing) {
  const std::string& arg = args[*at];
  const size_t size = strlen(name);
  if (arg.compare(0, size, name) != 0) return false;
  if (arg.size() > size && arg[size] == '=') {
    *value = arg.substr(size + 1);
    return true;
  }
  // For `--out`, the argument `--output` passes the prefix test but is turned away here.
  if (arg.size() != size) return false;
  *missing = *at + 1 == args.size();
  if (!*missing) *value = args[++*at];
  return true;
}

}  // namespace add_entry
