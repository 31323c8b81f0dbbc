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
    size_t pos = at_.bytes.pos();
    bool newline = false;
    const bool ended =
        at_.skipBlanksIn(at_.bytes.masks(pos & ~size_t{63}), &pos, &newline);
    if (newline && !*decided) *lineEnded = *decided = true;
    at_.bytes.setPos(pos);
    if (ended) return;
  }
}

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_SPACE_LEXER_H_
