#ifndef ADD_ENTRY_READER_LEXER_H_
#define ADD_ENTRY_READER_LEXER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "reader/byte_source.h"
#include "reader/byte_window.h"
#include "reader/number_value.h"
#include "reader/place.h"
#include "reader/read_end.h"
#include "reader/token_text.h"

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
    kFault,    // The text is at fault here; Lexer::failed() says how.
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

// Cuts a table's bytes into tokens. It sees them through a ByteWindow,
// and looks at 64 bytes at a time where it can: blanks and the plain runs
// of double-quoted strings are found by the window's bit masks rather than
// byte by byte; everything else (comments, escapes, single quotes,
// characters past ASCII) goes the careful way.
//
// Lines count "\n" bytes, as add-entry counts them, and columns count
// bytes.
class Lexer {
 public:
  // Reads `source` in blocks of `blockSize` bytes, a multiple of 4096.
  // Faults of the text go to `end`.
  Lexer(ByteSource* source, ReadEnd* end,
        size_t blockSize = ByteWindow::kBlockSize);
  ~Lexer();

  // Reads the next token into *token. The text of a string is kept only
  // when `wantText`; that of a word or a number always is, in text().
  // The token is written in place, field by field, rather than returned:
  // a returned one is copied, and the copy stalls on the stores just made.
  // Inlined everywhere: most calls end in its first lines.
  __attribute__((always_inline)) void next(bool wantText, Token* token) {
    // Most tokens are punctuators right after the token before, or after
    // a space.
    size_t at = bytes_.pos();
    if (at < bytes_.end() && bytes_.at(at) == ' ') ++at;
    if (at < bytes_.end()) {
      const unsigned char c = bytes_.byteAt(at);
      const Token::Kind kind = kPunctuators.kinds[c];
      if (kind != Token::kEnd) {
        bytes_.setPos(at + 1);
        gap_ = nullptr;
        token->kind = kind;
        token->line = line_;
        token->column = bytes_.offsetOf(at) - lineStart_ + 1;
        token->first = c;
        token->lineEnded = false;
        token->escaped = false;
        return;
      }
      // Most values are strings after a ':' and a space.
      if (c == '"') {
        bytes_.setPos(at);
        if (lexPlainString(wantText)) {
          gap_ = nullptr;
          token->kind = Token::kString;
          token->line = line_;
          token->column = bytes_.offsetOf(at) - lineStart_ + 1;
          token->first = c;
          token->lineEnded = false;
          token->escaped = false;
          return;
        }
      }
    }
    nextOfAnyKind(wantText, token);
  }
  const TokenText& text() const { return text_; }
  // The value of the last number read.
  const NumberValue& number() const { return number_; }

  // The white space and comments before the next token are a gap: note in
  // *gap which of their lines are open, and tell `observer` (if any) of
  // each run of them. Lasts for one call of next().
  void trackGap(Gap* gap, GapObserver* observer = nullptr) {
    gap_ = gap;
    gapObserver_ = observer;
  }

  // The token, the last one read, as a message names what was found: a
  // word in quotes, or its first byte.
  std::string describe(const Token& token) const;
  // Goes on at table offset `offset`, where the source now reads from,
  // on line `line`, which starts at `lineStart`: what was read is dropped.
  void restartAt(uint64_t offset, uint64_t line, uint64_t lineStart);
  // The table offset of `token`, the last one read, and where its line
  // starts.
  uint64_t offsetOf(const Token& token) const {
    return lineStart_ + token.column - 1;
  }
  uint64_t lineStart() const { return lineStart_; }
  // Forgets the read error, for a new read.
  void clearReadError() { bytes_.clearReadError(); }
  bool readFailed() const { return bytes_.readFailed(); }
  const std::string& readError() const { return bytes_.readError(); }

  // The lines read so far; a last line without "\n" counts.
  uint64_t lines() const;

 private:
  // next() for any token. The common ones are read the quick way, which
  // calls nothing (so that it needs no registers saved): blanks in windows
  // whose masks are made, then a punctuator, a plain string or a plain
  // word. Anything else goes on carefully, from wherever that got to.
  void nextOfAnyKind(bool wantText, Token* token);
  void nextCarefully(bool wantText, Token* token);
  // Reads the token that starts with token->first, at pos().
  void lexToken(bool wantText, Token* token);

  uint64_t offset() const { return bytes_.offsetOf(bytes_.pos()); }
  uint64_t column() const { return offset() - lineStart_ + 1; }
  // Counts the "\n" bytes that `newlines` marks in the window at `window`.
  void countLines(size_t window, uint64_t newlines);
  void takeNewline();
  void noteOpenLines(uint64_t first, uint64_t last);

  // Skips white space and comments; sets *lineEnded, unless `decided`
  // already, to whether the first "\n" met lies outside block comments.
  bool skipSpace(bool* lineEnded, bool decided);
  // Skips ' ', '\t', '\r' and '\n' a window at a time.
  void skipBlanks(bool* decided, bool* lineEnded);
  void skipLineComment();
  bool skipBlockComment(bool* decided, bool* lineEnded);
  // The UTF-8 character at the next byte into *code, and its length; 0 for
  // bytes that are not one.
  size_t decodeHere(uint32_t* code);
  size_t unicodeSpaceLength();

  Token::Kind lexString(bool wantText);
  // A double-quoted string with no escape that ends in the window it
  // starts in or the next, whose masks are made, and whose text is all
  // kept, as most do; false, having taken nothing, for any other.
  bool lexPlainString(bool wantText);
  bool lexEscape(bool wantText);
  // After a high surrogate's escape: takes a "\\uDC00"-"\\uDFFF" that
  // follows, setting *low; takes nothing otherwise.
  bool lowSurrogateAhead(uint32_t* low);
  bool lexHex(int digits, uint32_t* code);
  Token::Kind lexNumber();
  // Infinity or NaN, after its sign (0 for none).
  Token::Kind lexNamedNumber(int sign);
  bool lexHexNumber();
  // A number with a fraction or an exponent, or a long integer.
  bool lexDecimal();
  // Digits of the integer part, or of the fraction when `fraction`.
  bool lexDigits(bool required, bool fraction);
  // Refuses a letter or digit right after the number just read.
  bool endsHere();
  Token::Kind lexWord(Token* token);
  // A word of ASCII bytes that lies whole in the buffer and is all kept,
  // as most do; false, having taken nothing, for any other.
  bool lexPlainWord();
  // Takes the character at the next byte as part of a word when it is one (a
  // key start when `start`), appending it to the text; false when it is not.
  bool takeWordCharacter(bool start, bool* escaped, bool* bad);
  std::string describeNext();
  bool faultHere(const std::string& expected);

  ByteWindow bytes_;
  ReadEnd* end_;
  Gap* gap_ = nullptr;
  GapObserver* gapObserver_ = nullptr;  // For gap_.

  uint64_t line_ = 1;
  uint64_t lineStart_ = 0;  // The table offset where the line starts.

  TokenText text_;
  NumberValue number_;  // The last number's.
};

inline bool Lexer::lexPlainString(bool wantText) {
  const size_t from = bytes_.pos() + 1;
  if (from >= bytes_.end()) return false;
  size_t window = from & ~size_t{63};
  const ByteWindow::Masks* m = bytes_.masksIfMade(window);
  if (m == nullptr) return false;
  uint64_t stops = m->stop & (~uint64_t{0} << (from - window));
  if (stops == 0) {
    window += 64;
    m = window < bytes_.end() ? bytes_.masksIfMade(window) : nullptr;
    if (m == nullptr || m->stop == 0) return false;
    stops = m->stop;
  }
  const size_t stop = window + static_cast<size_t>(__builtin_ctzll(stops));
  if (stop >= bytes_.end() || bytes_.at(stop) != '"' ||
      stop - from > TokenText::kKeptBytes) {
    return false;
  }
  if (wantText) {
    text_.see(bytes_.data() + from, stop - from);
  } else {
    text_.clear();
  }
  bytes_.setPos(stop + 1);
  return true;
}

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_LEXER_H_
