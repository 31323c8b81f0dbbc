#ifndef ADD_ENTRY_READER_NUMBER_LEXER_H_
#define ADD_ENTRY_READER_NUMBER_LEXER_H_

#include "reader/lexer_cursor.h"
#include "reader/number_value.h"
#include "reader/token.h"
#include "reader/word_lexer.h"

namespace add_entry {

// Reads a number: its text into the cursor's, and what the reader needs of
// its value.
class NumberLexer {
 public:
  // Infinity and NaN are read as words by `words`.
  NumberLexer(LexerCursor* at, WordLexer* words) : at_(*at), words_(*words) {}

  // The number that starts at the next byte: kNumber, or kFault.
  Token::Kind lex();
  // The value of the last number read.
  const NumberValue& value() const { return number_; }

 private:
  // Infinity or NaN, after its sign (0 for none).
  Token::Kind lexNamed(int sign);
  bool lexHex();
  // A number with a fraction or an exponent, or a long integer.
  bool lexDecimal();
  // Digits of the integer part, or of the fraction when `fraction`.
  bool lexDigits(bool required, bool fraction);
  // Refuses a letter or digit right after the number just read.
  bool endsHere();

  LexerCursor& at_;
  WordLexer& words_;
  NumberValue number_;  // The last number's.
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_NUMBER_LEXER_H_
