#ifndef ADD_ENTRY_READER_STRING_LEXER_H_
#define ADD_ENTRY_READER_STRING_LEXER_H_

#include <cstdint>

#include "reader/lexer_cursor.h"
#include "reader/token.h"

namespace add_entry {

// Reads a string the careful way: either quote, escapes, and a string
// that runs past the bytes read so far.
class StringLexer {
 public:
  explicit StringLexer(LexerCursor* at) : at_(*at) {}

  // The string that starts at the next byte, a quote; its text goes to
  // the cursor's when `wantText`. kString, or kFault.
  Token::Kind lex(bool wantText);

 private:
  bool lexEscape(bool wantText);
  // Where the plain run from the current byte ends: at the next quote
  // `quote`, backslash or line end, where *stopped stays true, or where the
  // bytes at hand or the window end, where it is set false for a quote '"'.
  size_t plainRunEnd(char quote, bool* stopped);
  // After a high surrogate's escape: takes a "\\uDC00"-"\\uDFFF" that
  // follows, setting *low; takes nothing otherwise.
  bool lowSurrogateAhead(uint32_t* low);

  LexerCursor& at_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_STRING_LEXER_H_
