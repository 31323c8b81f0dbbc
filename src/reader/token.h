#ifndef ADD_ENTRY_READER_TOKEN_H_
#define ADD_ENTRY_READER_TOKEN_H_

#include <cstdint>

namespace add_entry {

// One token of a table's text: a punctuator, a string, a number or a word.
struct Token {
  enum Kind : uint8_t {
    kEnd,  // The end of the table, or of what could be read of it.
    kBeginObject,
    kEndObject,
    kBeginList,
    kEndList,
    kColon,
    kComma,
    kString,
    kNumber,
    kWord,     // A word: an unquoted key, or true, false, null and the like.
    kUnknown,  // A byte that starts no token.
    kFault,    // The text is at fault here; the read's ReadEnd says how.
  };
  Kind kind = kEnd;
  uint64_t line = 0;
  uint64_t column = 0;  // In bytes, counting from 1.
  int first = -1;       // The token's first byte; -1 at the end.
  // Whether the line of the token before ends first: its first "\n" after
  // that token lies outside block comments, or the table ends.
  bool lineEnded = false;
  bool escaped = false;  // A word written with "\u" escapes.
};

// The kind of each punctuator byte, and kEnd for the other bytes.
struct PunctuatorKinds {
  constexpr PunctuatorKinds() {
    kinds[static_cast<unsigned char>('{')] = Token::kBeginObject;
    kinds[static_cast<unsigned char>('}')] = Token::kEndObject;
    kinds[static_cast<unsigned char>('[')] = Token::kBeginList;
    kinds[static_cast<unsigned char>(']')] = Token::kEndList;
    kinds[static_cast<unsigned char>(':')] = Token::kColon;
    kinds[static_cast<unsigned char>(',')] = Token::kComma;
  }
  Token::Kind kinds[256] = {};
};
inline constexpr PunctuatorKinds kPunctuators;

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_TOKEN_H_
