#ifndef ADD_ENTRY_DIALOGUE_LINE_CHECK_H_
#define ADD_ENTRY_DIALOGUE_LINE_CHECK_H_

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

#include "reader/insertion_check.h"

namespace add_entry {

// Works out where the answer to the line question puts the new entry,
// reading the table on a thread of its own so that the head's copy goes on
// meanwhile. The thread holds back every signal, so that signals reach the
// dialogue's thread as before; where no thread can be started, result()
// does the reading itself.
class LineCheck {
 public:
  // `fd` is the table, a regular file of `size` bytes when it was opened,
  // read with pread from its start; the new entry goes after line `line`
  // (counting from 1).
  LineCheck(int fd, uint64_t size, uint64_t line);
  // Waits for the thread.
  ~LineCheck();
  LineCheck(const LineCheck&) = delete;
  LineCheck& operator=(const LineCheck&) = delete;

  // Waits for the reading to end, which it does once the table's bytes
  // have been read however the table changes, and returns what it found.
  // Throws std::bad_alloc when memory ran out.
  const Insertion& result();

 private:
  void run();

  const int fd_;
  const uint64_t size_;
  const uint64_t line_;
  Insertion insertion_;
  std::exception_ptr failure_;
  bool done_ = false;
  std::thread thread_;
};

// What to say of an answer `n` to the line question, whose line n+1 is
// where `insertion` says: sets *refusal (the reason no table is written) or
// *warning (that the place could not be checked), or neither for an answer
// that keeps the table whole. `table` names the table in the text.
void judgeInsertion(const Insertion& insertion, uint32_t n,
                    const std::string& table, std::string* refusal,
                    std::string* warning);

}  // namespace add_entry

#endif  // ADD_ENTRY_DIALOGUE_LINE_CHECK_H_
