#ifndef ADD_ENTRY_TESTING_STRING_SOURCE_H_
#define ADD_ENTRY_TESTING_STRING_SOURCE_H_

#include <algorithm>
#include <string>
#include <utility>

#include "reader/table_reader.h"

namespace add_entry {

// Hands out `text` at most `step` bytes a read, so that tokens cross reads.
class StringSource : public ByteSource {
 public:
  StringSource(std::string text, size_t step)
      : text_(std::move(text)), step_(step) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string*) override {
    *size = std::min({capacity, step_, text_.size() - at_});
    text_.copy(buffer, *size, at_);
    at_ += *size;
    return true;
  }

 private:
  std::string text_;
  size_t step_;
  size_t at_ = 0;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TESTING_STRING_SOURCE_H_
