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
#include "reader/lexer_cursor.h"
#include "reader/number_lexer.h"
#include "reader/number_value.h"
#include "reader/place.h"
#include "reader/read_end.h"
#include "reader/space_lexer.h"
#include "reader/string_lexer.h"
#include "reader/token.h"
#include "reader/token_text.h"
#include "reader/word_lexer.h"

namespace add_entry {

// Cuts a table's bytes into tokens. It sees them through a ByteWindow,
// and looks at 64 bytes at a time where it can: blanks and the plain runs
// of double-quoted strings are found by the window's bit masks rather than
// byte by byte. Everything else (comments, escapes, single quotes,
// characters past ASCII, numbers) goes the careful way, to its parts:
// SpaceLexer, StringLexer, WordLexer and NumberLexer, which share the
// lexer's LexerCursor.
//
// Lines count "\n" bytes, as add-entry counts them, and columns count
// bytes.
class Lexer {
 public:
  // Reads `source` in blocks of `blockSize` bytes, a multiple of 4096.
  // Faults of the text go to `end`.
  Lexer(ByteSource* source, ReadEnd* end,
        size_t blockSize = ByteWindow::kBlockSize);
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  // Reads the next token into *token. The text of a string is kept only
  // when `wantText`; that of a word or a number always is, in text().
  // The token is written in place, field by field, rather than returned:
  // a returned one is copied, and the copy stalls on the stores just made.
  // Inlined everywhere: most calls end in its first lines.
  __attribute__((always_inline)) void next(bool wantText, Token* token) {
    // Most tokens are punctuators right after the token before, or after
    // a space.
    size_t at = at_.bytes.pos();
    if (at < at_.bytes.end() && at_.bytes.at(at) == ' ') ++at;
    if (at < at_.bytes.end()) {
      const unsigned char c = at_.bytes.byteAt(at);
      const Token::Kind kind = kPunctuators.kinds[c];
      if (kind != Token::kEnd) {
        at_.bytes.setPos(at + 1);
        return tokenAt(at, c, kind, token);
      }
      // Most values are strings after a ':' and a space.
      if (c == '"') {
        at_.bytes.setPos(at);
        if (lexPlainString(wantText)) {
          return tokenAt(at, c, Token::kString, token);
        }
      }
    }
    nextOfAnyKind(wantText, token);
  }
  const TokenText& text() const { return at_.text; }
  // The value of the last number read.
  const NumberValue& number() const { return numbers_.value(); }

  // The white space and comments before the next token are a gap: note in
  // *gap which of their lines are open, and tell `observer` (if any) of
  // each run of them. Lasts for one call of next().
  void trackGap(Gap* gap, GapObserver* observer = nullptr) {
    at_.gap = gap;
    at_.gapObserver = observer;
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
    return at_.lineStart + token.column - 1;
  }
  uint64_t lineStart() const { return at_.lineStart; }
  // Forgets the read error, for a new read.
  void clearReadError() { at_.bytes.clearReadError(); }
  bool readFailed() const { return at_.bytes.readFailed(); }
  const std::string& readError() const { return at_.bytes.readError(); }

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
  // Sets *token to a token of `kind` that starts with `c`, at `at` on the
  // line, after no line end.
  void tokenAt(size_t at, unsigned char c, Token::Kind kind, Token* token) {
    at_.gap = nullptr;
    token->kind = kind;
    token->line = at_.line;
    token->column = at_.bytes.offsetOf(at) - at_.lineStart + 1;
    token->first = c;
    token->lineEnded = false;
    token->escaped = false;
  }

  // A double-quoted string with no escape that ends in the window it
  // starts in or the next, whose masks are made, and whose text is all
  // kept, as most do; false, having taken nothing, for any other.
  bool lexPlainString(bool wantText);
  // A word of ASCII bytes that lies whole in the buffer and is all kept,
  // as most do; false, having taken nothing, for any other.
  bool lexPlainWord();

  LexerCursor at_;
  SpaceLexer space_;
  StringLexer strings_;
  WordLexer words_;
  NumberLexer numbers_;
};

inline bool Lexer::lexPlainString(bool wantText) {
  const size_t from = at_.bytes.pos() + 1;
  if (from >= at_.bytes.end()) return false;
  size_t window = from & ~size_t{63};
  const ByteWindow::Masks* m = at_.bytes.masksIfMade(window);
  if (m == nullptr) return false;
  uint64_t stops = m->stop & (~uint64_t{0} << (from - window));
  if (stops == 0) {
    window += 64;
    m = window < at_.bytes.end() ? at_.bytes.masksIfMade(window) : nullptr;
    if (m == nullptr || m->stop == 0) return false;
    stops = m->stop;
  }
  const size_t stop = window + static_cast<size_t>(__builtin_ctzll(stops));
  if (stop >= at_.bytes.end() || at_.bytes.at(stop) != '"' ||
      stop - from > TokenText::kKeptBytes) {
    return false;
  }
  if (wantText) {
    at_.text.see(at_.bytes.data() + from, stop - from);
  } else {
    at_.text.clear();
  }
  at_.bytes.setPos(stop + 1);
  return true;
}

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_LEXER_H_
