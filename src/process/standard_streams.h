#ifndef ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_
#define ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_

#include <cstddef>
#include <streambuf>
#include <string_view>

namespace add_entry {

// Opens /dev/null on each of file descriptors 0, 1 and 2 that is closed, so
// that no file the program opens later takes one of their numbers and
// receives the console's text. Call first thing in main.
void openClosedStandardStreams();

// Thrown out of a ConsoleInput read, and so out of the stream reading it
// when the stream's exceptions include badbit: the console could not be
// read, for `reason`.
struct ConsoleReadError {
  const char* reason;
};

// Reads file descriptor 0 without a buffer of its own beyond one block, and
// tells a read error apart from the end of the input by throwing
// ConsoleReadError, which the reading stream turns into its bad state.
class ConsoleInput : public std::streambuf {
 public:
  // What was read from the console and not yet taken: what the stream
  // reads next without waiting for the console.
  std::string_view held() const {
    return {gptr(), static_cast<size_t>(egptr() - gptr())};
  }

 protected:
  int_type underflow() override;

 private:
  char block_[4096];
};

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_
