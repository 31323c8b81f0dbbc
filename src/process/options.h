#ifndef ADD_ENTRY_PROCESS_OPTIONS_H_
#define ADD_ENTRY_PROCESS_OPTIONS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace add_entry {

// Takes the value of an option that has one, as `--name=VALUE` or as
// `--name VALUE`, the next argument: sets *value and returns true where
// args[*at] is the option, moving *at past a value in the next argument.
// *missing is set where the option is given with no value after it.
bool optionValue(const std::vector<std::string>& args, const char* name,
                 size_t* at, std::string* value, bool* missing);

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_OPTIONS_H_
