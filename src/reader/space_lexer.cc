/*
 * Moves the cursor over blanks, other white space and comments, up to a byte that can start a
 * token or the end of the bytes. The first "\n" met, among blanks or in a block comment, settles
 * *lineEnded if the caller has not, and later ones leave it alone. A line comment stops short of
 * its line end, which the next turn of the loop in skip() takes.
 */
#include "reader/space_lexer.h"

#include <string>

#include "reader/unicode.h"

namespace add_entry {

bool SpaceLexer::skip(bool* lineEnded, bool decided) {
  for (;;) {
    skipBlanks(&decided, lineEnded);
    const int c = at_.bytes.peek();
    if (c == -1) {
      // With nothing settled yet, running out of bytes counts as a line end.
      if (!decided) *lineEnded = true;
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '\v' || c == '\f') {
      at_.bytes.skip(1);
      continue;
    }
    if (c == '/') {
      const int next = at_.bytes.peekAhead(1);
      if (next == '/') {
        skipLineComment();
        continue;
      }
      if (next == '*') {
        if (!skipBlockComment(&decided, lineEnded)) return false;
        continue;
      }
      // Steps past the '/', so that the fault is placed at the byte after it.
      at_.bytes.skip(1);
      return at_.faultHere("'/' or '*' to start a comment");
    }
    if (c >= 0x80) {
      if (const size_t length = unicodeSpaceLength()) {
        at_.bytes.skip(length);
        continue;
      }
    }
    return true;
  }
}

size_t SpaceLexer::unicodeSpaceLength() {
  uint32_t code = 0;
  const size_t length = at_.decodeHere(&code);
  if (length == 0) return 0;
  return isSpaceCode(code) || code == 0x2028 || code == 0x2029 ? length : 0;
}

void SpaceLexer::skipLineComment() {
  at_.bytes.skip(2);
  // The comment ends before a line terminator; a "\n" is left for
  // skipSpace, which counts it.
  for (int c = at_.bytes.peek(); c != -1 && c != '\n'; c = at_.bytes.peek()) {
    if (c == '\r') return;
    if (c == 0xe2 && at_.bytes.peekAhead(1) == 0x80 &&
        (at_.bytes.peekAhead(2) == 0xa8 || at_.bytes.peekAhead(2) == 0xa9)) {
      return;
    }
    at_.bytes.skip(1);
  }
}

bool SpaceLexer::skipBlockComment(bool* decided, bool* lineEnded) {
  const uint64_t line = at_.line, col = at_.column();
  at_.bytes.skip(2);
  for (int c = at_.bytes.peek(); c != -1; c = at_.bytes.peek()) {
    if (c == '*' && at_.bytes.peekAhead(1) == '/') {
      at_.bytes.skip(2);
      return true;
    }
    if (c == '\n') {
      at_.takeNewline();
      // A new line here would start inside the comment.
      if (!*decided) {
        *lineEnded = false;
        *decided = true;
      }
    } else {
      at_.bytes.skip(1);
    }
  }
  return at_.faultHere("'*/' to close the comment that starts at " +
                       std::to_string(line) + ":" + std::to_string(col));
}

}  // namespace add_entry
