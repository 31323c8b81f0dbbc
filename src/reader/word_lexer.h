#ifndef ADD_ENTRY_READER_WORD_LEXER_H_
#define ADD_ENTRY_READER_WORD_LEXER_H_

#include "reader/lexer_cursor.h"
#include "reader/token.h"

namespace add_entry {

// Reads a word the careful way: letters past ASCII, "\\u" escapes, and a
// word that runs past the bytes read so far.
class WordLexer {
 public:
  explicit WordLexer(LexerCursor* at) : at_(*at) {}

  // The word that starts at the next byte into the cursor's text, setting
  // *escaped when it has "\\u" escapes: kWord, kUnknown for a byte that
  // starts no word, or kFault.
  Token::Kind lex(bool* escaped);

 private:
  // Takes the character at the next byte as part of a word when it is one (a
  // key start when `start`), appending it to the text; false when it is not.
  bool takeCharacter(bool start, bool* escaped, bool* bad);

  LexerCursor& at_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_WORD_LEXER_H_
