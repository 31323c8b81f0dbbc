#ifndef ADD_ENTRY_READER_SPACE_LEXER_H_
#define ADD_ENTRY_READER_SPACE_LEXER_H_

#include <cstddef>

#include "reader/lexer_cursor.h"

namespace add_entry {

// Skips what lies between tokens: blanks a window at a time, other white
// space, and comments.
class SpaceLexer {
 public:
  explicit SpaceLexer(LexerCursor* at) : at_(*at) {}

  // Skips ' ', '\t', '\r' and '\n'; sets *lineEnded, unless *decided
  // already, to whether a "\n" was met, and then *decided.
  void skipBlanks(bool* decided, bool* lineEnded);
  // Skips white space and comments; sets *lineEnded, unless `decided`
  // already, to whether the first "\n" met lies outside block comments.
  // False at a fault.
  bool skip(bool* lineEnded, bool decided);

 private:
  size_t unicodeSpaceLength();
  void skipLineComment();
  bool skipBlockComment(bool* decided, bool* lineEnded);

  LexerCursor& at_;
};

inline void SpaceLexer::skipBlanks(bool* decided, bool* lineEnded) {
  for (;;) {
    if (at_.bytes.pos() >= at_.bytes.end() && !at_.bytes.fill(1)) return;
    const size_t window = at_.bytes.pos() & ~size_t{63};
    const ByteWindow::Masks& m = at_.bytes.masks(window);
    const uint64_t from = ~uint64_t{0} << (at_.bytes.pos() - window);
    const uint64_t others = ~m.blank & from;
    const uint64_t run = others != 0 ? (others & -others) - 1 : ~uint64_t{0};
    const uint64_t newlines = m.newline & from & run;
    if (newlines != 0) {
      if (!*decided) *lineEnded = *decided = true;
      at_.countLines(window, newlines);
    }
    if (others != 0) {
      at_.bytes.setPos(window + static_cast<size_t>(__builtin_ctzll(others)));
      return;
    }
    at_.bytes.setPos(window + 64);
  }
}

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_SPACE_LEXER_H_
