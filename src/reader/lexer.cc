/*
 * Finds the next token in up to three stages, each going on where the last one stopped: a quick
 * path over blanks whose masks are made, then nextCarefully() for other white space, comments and
 * the buffer's end, then lexToken(), which picks a part by the token's first byte. The quick
 * readers take nothing when they refuse, so a careful one can start at the same byte. All parts
 * move the one cursor, at_, so a token's line and column are noted before its bytes are taken.
 */
#include "reader/lexer.h"

namespace add_entry {

namespace {

// The bytes that start a token rather than white space or a comment.
struct TokenStarts {
  // A '/' may open a comment, and a byte from 0x80 up needs decoding, so both stay unset and go
  // through space_.skip() first.
  constexpr TokenStarts() {
    for (int c = 0x21; c < 0x7f; ++c) starts[c] = c != '/';
  }
  bool starts[256] = {};
};
constexpr TokenStarts kTokenStarts;

}  // namespace

Lexer::Lexer(ByteSource* source, ReadEnd* end, size_t blockSize)
    : at_(source, end, blockSize),
      space_(&at_),
      strings_(&at_),
      words_(&at_),
      numbers_(&at_, &words_) {}

void Lexer::nextOfAnyKind(bool wantText, Token* token) {
  token->lineEnded = false;
  token->escaped = false;
  // Most tokens follow the one before at once, or after a space.
  size_t pos = at_.bytes.pos();
  if (pos < at_.bytes.end() && at_.bytes.at(pos) == ' ') ++pos;
  if (pos >= at_.bytes.end() || !kTokenStarts.starts[at_.bytes.byteAt(pos)]) {
    // Then blanks, most often a line end and the next line's indentation.
    for (;;) {
      const ByteWindow::Masks* m = at_.bytes.masksIfMade(pos & ~size_t{63});
      if (pos >= at_.bytes.end() || m == nullptr) {
        at_.bytes.setPos(pos);
        return nextCarefully(wantText, token);
      }
      if (at_.skipBlanksIn(*m, &pos, &token->lineEnded)) break;
    }
    if (pos >= at_.bytes.end() || !kTokenStarts.starts[at_.bytes.byteAt(pos)]) {
      // The line ends among the blanks passed are counted already: the position must move past
      // them too, or they would be counted twice.
      at_.bytes.setPos(pos);
      return nextCarefully(wantText, token);
    }
  }
  // Blanks alone: the lines they end are all open ones of a gap, as
  // countLines() noted them.
  at_.gap = nullptr;
  at_.bytes.setPos(pos);
  token->line = at_.line;
  token->column = at_.column();
  const unsigned char c = at_.bytes.byteAt(pos);
  token->first = c;
  if (kPunctuators.kinds[c] != Token::kEnd) {
    token->kind = kPunctuators.kinds[c];
    at_.bytes.skip(1);
  } else if (c == '"' && lexPlainString(wantText)) {
    token->kind = Token::kString;
  } else if (lexPlainWord()) {
    token->kind = Token::kWord;
  } else {
    lexToken(wantText, token);
  }
}

void Lexer::nextCarefully(bool wantText, Token* token) {
  // Blanks may have been skipped: a line end among them decided whether
  // the line ended.
  bool decided = token->lineEnded;
  space_.skipBlanks(&decided, &token->lineEnded);
  bool spaced = true;
  if (at_.bytes.pos() >= at_.bytes.end() ||
      !kTokenStarts.starts[at_.bytes.byteAt(at_.bytes.pos())]) {
    spaced = space_.skip(&token->lineEnded, decided);
  }
  at_.gap = nullptr;
  token->line = at_.line;
  token->column = at_.column();
  if (!spaced) {
    // The first byte is -1 at the table's end too; only the kind tells the two apart.
    token->first = -1;
    token->kind = Token::kFault;
    return;
  }
  token->first = at_.bytes.pos() < at_.bytes.end()
                     ? at_.bytes.byteAt(at_.bytes.pos())
                     : at_.bytes.peek();
  lexToken(wantText, token);
}

void Lexer::lexToken(bool wantText, Token* token) {
  const int c = token->first;
  // Tested before the table lookup, which -1 would index out of bounds.
  if (c == -1) {
    token->kind = Token::kEnd;
  } else if (kPunctuators.kinds[c] != Token::kEnd) {
    token->kind = kPunctuators.kinds[c];
    at_.bytes.skip(1);
  } else if (c == '"' || c == '\'') {
    token->kind = strings_.lex(wantText);
  } else if (isDigit(c) || c == '-' || c == '+' || c == '.') {
    token->kind = numbers_.lex();
  } else if (lexPlainWord()) {
    token->kind = Token::kWord;
  } else {
    token->kind = words_.lex(&token->escaped);
  }
}

inline bool Lexer::lexPlainWord() {
  const unsigned char first = at_.bytes.byteAt(at_.bytes.pos());
  if (!kWordBytes.part[first] || isDigit(first)) return false;
  size_t stop = at_.bytes.pos() + 1;
  while (kWordBytes.part[at_.bytes.byteAt(stop)]) ++stop;
  const unsigned char after = at_.bytes.byteAt(stop);
  // A word that reaches the buffer's end may go on in the next block, unless the source has ended.
  // A backslash or a byte past ASCII may carry it on too, so words_.lex() then reads the whole
  // word from its first byte.
  if ((stop >= at_.bytes.end() && !at_.bytes.ended()) || after >= 0x80 ||
      after == '\\' || stop - at_.bytes.pos() > TokenText::kKeptBytes) {
    return false;
  }
  at_.text.see(at_.bytes.data() + at_.bytes.pos(), stop - at_.bytes.pos());
  at_.bytes.setPos(stop);
  return true;
}

std::string Lexer::describe(const Token& token) const {
  return token.kind == Token::kWord ? "'" + at_.text.shown() + "'"
                                    : describeByte(token.first);
}

void Lexer::restartAt(uint64_t offset, uint64_t line, uint64_t lineStart) {
  at_.bytes.restartAt(offset);
  at_.gap = nullptr;
  at_.line = line;
  at_.lineStart = lineStart;
}

uint64_t Lexer::lines() const {
  return at_.line - 1 +
         (at_.lineStart < at_.bytes.offsetOf(at_.bytes.end()) ? 1 : 0);
}

}  // namespace add_entry
