#ifndef ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_
#define ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_

#include <streambuf>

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
 protected:
  int_type underflow() override;

 private:
  char block_[4096];
};

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_STANDARD_STREAMS_H_
