#include "reader/lexer.h"

#include <algorithm>

#include "reader/unicode.h"

namespace add_entry {

namespace {

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(int c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// The ASCII bytes that may go on in a word: letters, digits, '$' and '_'.
struct WordBytes {
  constexpr WordBytes() {
    for (int c = 0; c < 128; ++c) {
      part[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                isDigit(c) || c == '$' || c == '_';
    }
  }
  bool part[256] = {};
};
constexpr WordBytes kWordBytes;

// The bytes that start a token rather than white space or a comment.
struct TokenStarts {
  constexpr TokenStarts() {
    for (int c = 0x21; c < 0x7f; ++c) starts[c] = c != '/';
  }
  bool starts[256] = {};
};
constexpr TokenStarts kTokenStarts;

// What "\c" stands for in a string: a control character for b, f, n, r, t
// and v, and `c` itself for any other character.
char controlEscaped(int c) {
  static const char kControls[] = "b\bf\fn\nr\rt\tv\v";
  for (const char* p = kControls; *p != '\0'; p += 2) {
    if (*p == c) return p[1];
  }
  return static_cast<char>(c);
}

// A byte as the messages show it; -1 is the end of the table.
std::string describeByte(int c) {
  if (c == -1) return "the end of the table";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + char(c) + "'";
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("the byte 0x") + kHex[c >> 4] + kHex[c & 0xf];
}

int highestBit(uint64_t bits) { return 63 - __builtin_clzll(bits); }

int countBits(uint64_t bits) {
  // Usually one: a loop beats a popcount call on a processor the compiler
  // may not assume has the instruction.
  int count = 0;
  for (; bits != 0; bits &= bits - 1) ++count;
  return count;
}

}  // namespace

Lexer::Lexer(ByteSource* source, ReadEnd* end, size_t blockSize)
    : bytes_(source, blockSize), end_(end) {}

Lexer::~Lexer() = default;

inline void Lexer::countLines(size_t window, uint64_t newlines) {
  const uint64_t first = line_;
  line_ += static_cast<uint64_t>(countBits(newlines));
  lineStart_ =
      bytes_.offsetOf(window + static_cast<size_t>(highestBit(newlines)) + 1);
  if (gap_ != nullptr) noteOpenLines(first, line_ - 1);
}

void Lexer::takeNewline() {
  bytes_.skip(1);
  ++line_;
  lineStart_ = offset();
}

void Lexer::noteOpenLines(uint64_t first, uint64_t last) {
  Gap* gap = gap_;
  if (gap->firstOpen == 0) gap->firstOpen = first;
  gap->lastOpen = last;
  if (gapObserver_ != nullptr) gapObserver_->openLines(first, last);
}

inline void Lexer::skipBlanks(bool* decided, bool* lineEnded) {
  for (;;) {
    if (bytes_.pos() >= bytes_.end() && !bytes_.fill(1)) return;
    const size_t window = bytes_.pos() & ~size_t{63};
    const ByteWindow::Masks& m = bytes_.masks(window);
    const uint64_t from = ~uint64_t{0} << (bytes_.pos() - window);
    const uint64_t others = ~m.blank & from;
    const uint64_t run = others != 0 ? (others & -others) - 1 : ~uint64_t{0};
    const uint64_t newlines = m.newline & from & run;
    if (newlines != 0) {
      if (!*decided) *lineEnded = *decided = true;
      countLines(window, newlines);
    }
    if (others != 0) {
      bytes_.setPos(window + static_cast<size_t>(__builtin_ctzll(others)));
      return;
    }
    bytes_.setPos(window + 64);
  }
}

__attribute__((noinline)) bool Lexer::skipSpace(bool* lineEnded, bool decided) {
  for (;;) {
    skipBlanks(&decided, lineEnded);
    const int c = bytes_.peek();
    if (c == -1) {
      if (!decided) *lineEnded = true;
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '\v' || c == '\f') {
      bytes_.skip(1);
      continue;
    }
    if (c == '/') {
      const int next = bytes_.peekAhead(1);
      if (next == '/') {
        skipLineComment();
        continue;
      }
      if (next == '*') {
        if (!skipBlockComment(&decided, lineEnded)) return false;
        continue;
      }
      bytes_.skip(1);
      return faultHere("'/' or '*' to start a comment");
    }
    if (c >= 0x80) {
      if (const size_t length = unicodeSpaceLength()) {
        bytes_.skip(length);
        continue;
      }
    }
    return true;
  }
}

size_t Lexer::decodeHere(uint32_t* code) {
  bytes_.fill(4);
  return decodeUtf8(
      reinterpret_cast<const unsigned char*>(bytes_.data() + bytes_.pos()),
      bytes_.end() - bytes_.pos(), code);
}

size_t Lexer::unicodeSpaceLength() {
  uint32_t code = 0;
  const size_t length = decodeHere(&code);
  if (length == 0) return 0;
  return isSpaceCode(code) || code == 0x2028 || code == 0x2029 ? length : 0;
}

void Lexer::skipLineComment() {
  bytes_.skip(2);
  // The comment ends before a line terminator; a "\n" is left for
  // skipSpace, which counts it.
  for (int c = bytes_.peek(); c != -1 && c != '\n'; c = bytes_.peek()) {
    if (c == '\r') return;
    if (c == 0xe2 && bytes_.peekAhead(1) == 0x80 &&
        (bytes_.peekAhead(2) == 0xa8 || bytes_.peekAhead(2) == 0xa9)) {
      return;
    }
    bytes_.skip(1);
  }
}

bool Lexer::skipBlockComment(bool* decided, bool* lineEnded) {
  const uint64_t line = line_, col = column();
  bytes_.skip(2);
  for (int c = bytes_.peek(); c != -1; c = bytes_.peek()) {
    if (c == '*' && bytes_.peekAhead(1) == '/') {
      bytes_.skip(2);
      return true;
    }
    if (c == '\n') {
      takeNewline();
      // A new line here would start inside the comment.
      if (!*decided) {
        *lineEnded = false;
        *decided = true;
      }
    } else {
      bytes_.skip(1);
    }
  }
  return faultHere("'*/' to close the comment that starts at " +
                   std::to_string(line) + ":" + std::to_string(col));
}

void Lexer::nextOfAnyKind(bool wantText, Token* token) {
  token->lineEnded = false;
  token->escaped = false;
  if (gap_ != nullptr) return nextCarefully(wantText, token);
  // Most tokens follow the one before at once, or after a space.
  size_t pos = bytes_.pos();
  if (pos < bytes_.end() && bytes_.at(pos) == ' ') ++pos;
  if (pos >= bytes_.end() || !kTokenStarts.starts[bytes_.byteAt(pos)]) {
    // Then blanks, most often a line end and the next line's indentation.
    for (;;) {
      const size_t window = pos & ~size_t{63};
      const ByteWindow::Masks* m = bytes_.masksIfMade(window);
      if (pos >= bytes_.end() || m == nullptr) {
        bytes_.setPos(pos);
        return nextCarefully(wantText, token);
      }
      const uint64_t from = ~uint64_t{0} << (pos - window);
      const uint64_t others = ~m->blank & from;
      const uint64_t run = others != 0 ? (others & -others) - 1 : ~uint64_t{0};
      const uint64_t newlines = m->newline & from & run;
      if (newlines != 0) {
        token->lineEnded = true;
        countLines(window, newlines);
      }
      if (others != 0) {
        pos = window + static_cast<size_t>(__builtin_ctzll(others));
        break;
      }
      pos = window + 64;
    }
    if (pos >= bytes_.end() || !kTokenStarts.starts[bytes_.byteAt(pos)]) {
      bytes_.setPos(pos);
      return nextCarefully(wantText, token);
    }
  }
  bytes_.setPos(pos);
  token->line = line_;
  token->column = column();
  const unsigned char c = bytes_.byteAt(pos);
  token->first = c;
  if (kPunctuators.kinds[c] != Token::kEnd) {
    token->kind = kPunctuators.kinds[c];
    bytes_.skip(1);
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
  skipBlanks(&decided, &token->lineEnded);
  bool spaced = true;
  if (bytes_.pos() >= bytes_.end() ||
      !kTokenStarts.starts[bytes_.byteAt(bytes_.pos())]) {
    spaced = skipSpace(&token->lineEnded, decided);
  }
  gap_ = nullptr;
  token->line = line_;
  token->column = column();
  if (!spaced) {
    token->first = -1;
    token->kind = Token::kFault;
    return;
  }
  token->first =
      bytes_.pos() < bytes_.end() ? bytes_.byteAt(bytes_.pos()) : bytes_.peek();
  lexToken(wantText, token);
}

void Lexer::lexToken(bool wantText, Token* token) {
  const int c = token->first;
  if (c == -1) {
    token->kind = Token::kEnd;
  } else if (kPunctuators.kinds[c] != Token::kEnd) {
    token->kind = kPunctuators.kinds[c];
    bytes_.skip(1);
  } else if (c == '"' || c == '\'') {
    token->kind = lexString(wantText);
  } else if (isDigit(c) || c == '-' || c == '+' || c == '.') {
    token->kind = lexNumber();
  } else {
    token->kind = lexWord(token);
  }
}

__attribute__((noinline)) Token::Kind Lexer::lexString(bool wantText) {
  const uint64_t line = line_, col = column();
  const char quote = bytes_.at(bytes_.pos());
  bytes_.skip(1);
  text_.clear();
  // While `seen`, the text is the bytes from `start` in the buffer.
  const size_t start = bytes_.pos();
  bool seen = wantText;
  auto putTogether = [&] {
    if (seen) text_.append(bytes_.data() + start, bytes_.pos() - start);
    seen = false;
  };
  for (;;) {
    if (bytes_.pos() >= bytes_.end()) {
      putTogether();
      if (!bytes_.fill(1)) {
        faultHere("the closing quote of the string that starts at " +
                  std::to_string(line) + ":" + std::to_string(col));
        return Token::kFault;
      }
    }
    // The plain run up to the next quote, backslash or line end.
    size_t stop;
    bool stopped = true;  // At one of those, or at the end of the bytes.
    if (quote == '"') {
      const size_t window = bytes_.pos() & ~size_t{63};
      const uint64_t stops =
          bytes_.masks(window).stop & (~uint64_t{0} << (bytes_.pos() - window));
      stopped = stops != 0;
      stop = stopped ? window + static_cast<size_t>(__builtin_ctzll(stops))
                     : window + 64;
    } else {
      stop = bytes_.pos();
      while (stop < bytes_.end() && bytes_.at(stop) != quote &&
             bytes_.at(stop) != '\\' && bytes_.at(stop) != '\n' &&
             bytes_.at(stop) != '\r') {
        ++stop;
      }
    }
    if (wantText && !seen)
      text_.append(bytes_.data() + bytes_.pos(), stop - bytes_.pos());
    bytes_.setPos(stop);
    if (!stopped || bytes_.pos() >= bytes_.end()) continue;
    const char c = bytes_.at(bytes_.pos());
    if (c == quote) {
      if (seen) text_.see(bytes_.data() + start, bytes_.pos() - start);
      bytes_.skip(1);
      return Token::kString;
    }
    // The run stops at nothing else but a backslash or a line end.
    putTogether();
    if (c != '\\') {
      faultHere("the closing quote before the line ends");
      return Token::kFault;
    }
    if (!lexEscape(wantText)) return Token::kFault;
  }
}

bool Lexer::lexEscape(bool wantText) {
  bytes_.skip(1);
  const int c = bytes_.peek();
  switch (c) {
    case -1:
      return faultHere("an escape sequence");
    case '\n':  // A line continuation.
      takeNewline();
      return true;
    case '\r':
      bytes_.skip(1);
      if (bytes_.peek() == '\n') takeNewline();
      return true;
    case 'x':
    case 'u': {
      bytes_.skip(1);
      uint32_t code = 0;
      if (!lexHex(c == 'x' ? 2 : 4, &code)) return false;
      // An escaped surrogate pair is the one character it stands for, so
      // that a key written so is the same key written out.
      uint32_t low = 0;
      if (c == 'u' && code >= 0xd800 && code < 0xdc00 &&
          lowSurrogateAhead(&low)) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
      }
      if (wantText) text_.pushCodePoint(code);
      return true;
    }
    case '0':
      if (isDigit(bytes_.peekAhead(1))) {
        bytes_.skip(1);
        return faultHere("no digit after \"\\0\"");
      }
      if (wantText) text_.push('\0');
      break;
    default:
      if (isDigit(c)) return faultHere("an escape sequence");
      if (c == 0xe2 && bytes_.peekAhead(1) == 0x80 &&
          (bytes_.peekAhead(2) == 0xa8 || bytes_.peekAhead(2) == 0xa9)) {
        bytes_.skip(
            3);  // A line continuation at a line or paragraph separator.
        return true;
      }
      if (wantText) text_.push(controlEscaped(c));
      break;
  }
  bytes_.skip(1);
  return true;
}

bool Lexer::lowSurrogateAhead(uint32_t* low) {
  if (bytes_.peekAhead(0) != '\\' || bytes_.peekAhead(1) != 'u') return false;
  uint32_t code = 0;
  for (size_t i = 2; i < 6; ++i) {
    const int c = bytes_.peekAhead(i);
    if (!isHexDigit(c)) return false;
    code = code * 16 + static_cast<uint32_t>(hexValue(c));
  }
  if (code < 0xdc00 || code > 0xdfff) return false;
  bytes_.skip(6);
  *low = code;
  return true;
}

bool Lexer::lexHex(int digits, uint32_t* code) {
  for (int i = 0; i < digits; ++i) {
    const int c = bytes_.peek();
    if (!isHexDigit(c)) return faultHere("a hex digit");
    *code = *code * 16 + static_cast<uint32_t>(hexValue(c));
    bytes_.skip(1);
  }
  return true;
}

__attribute__((noinline)) Token::Kind Lexer::lexNumber() {
  // Most numbers are integers that lie in the buffer.
  const int first = bytes_.byteAt(bytes_.pos());
  if (isDigit(first)) {
    size_t stop = bytes_.pos() + 1;
    if (first != '0') {
      while (isDigit(bytes_.at(stop))) ++stop;
    }
    const unsigned char after = bytes_.byteAt(stop);
    if ((stop < bytes_.end() || bytes_.ended()) && after < 0x80 &&
        !kWordBytes.part[after] && after != '.') {
      text_.see(bytes_.data() + bytes_.pos(), stop - bytes_.pos());
      number_.setInteger(first == '0');
      bytes_.setPos(stop);
      return Token::kNumber;
    }
  }
  text_.clear();
  int c = bytes_.peek();
  const int sign = c == '+' || c == '-' ? c : 0;
  if (sign != 0) {
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
    c = bytes_.peek();
  }
  if (c == 'I' || c == 'N') return lexNamedNumber(sign);
  const bool read =
      c == '0' && (bytes_.peekAhead(1) == 'x' || bytes_.peekAhead(1) == 'X')
          ? lexHexNumber()
          : lexDecimal();
  return read && endsHere() ? Token::kNumber : Token::kFault;
}

Token::Kind Lexer::lexNamedNumber(int sign) {
  const uint64_t line = line_, col = column();
  Token word;
  if (lexWord(&word) == Token::kFault) return Token::kFault;
  if (word.escaped || (!(text_ == "Infinity") && !(text_ == "NaN"))) {
    end_->fault(line, col, "a digit, \"Infinity\" or \"NaN\"",
                "'" + text_.shown() + "'");
    return Token::kFault;
  }
  const std::string name(text_.kept());
  text_.clear();
  if (sign != 0) text_.push(static_cast<char>(sign));
  text_.append(name.data(), name.size());
  number_.setNamed();
  return Token::kNumber;
}

bool Lexer::lexHexNumber() {
  number_.startHex();
  text_.push('0');
  text_.push(static_cast<char>(bytes_.peekAhead(1)));
  bytes_.skip(2);
  if (!isHexDigit(bytes_.peek())) return faultHere("a hex digit");
  for (int c = bytes_.peek(); isHexDigit(c); c = bytes_.peek()) {
    number_.addHexDigit(c);
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
  }
  return true;
}

bool Lexer::lexDecimal() {
  number_.startDecimal();
  int c = bytes_.peek();
  const bool leadingDot = c == '.';
  if (!leadingDot && !isDigit(c)) return faultHere("a digit");
  if (c == '0') {
    text_.push('0');
    bytes_.skip(1);  // A leading zero stands alone.
  } else if (!leadingDot) {
    lexDigits(true, false);
  }
  if (bytes_.peek() == '.') {
    text_.push('.');
    bytes_.skip(1);
    if (!lexDigits(leadingDot, true)) return false;
  }
  c = bytes_.peek();
  if (c != 'e' && c != 'E') return true;
  text_.push(static_cast<char>(c));
  bytes_.skip(1);
  c = bytes_.peek();
  const bool negative = c == '-';
  if (c == '+' || c == '-') {
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
  }
  if (!isDigit(bytes_.peek())) return faultHere("a digit");
  for (c = bytes_.peek(); isDigit(c); c = bytes_.peek()) {
    number_.addExponentDigit(c);
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
  }
  if (negative) number_.negateExponent();
  return true;
}

bool Lexer::lexDigits(bool required, bool fraction) {
  if (required && !isDigit(bytes_.peek())) return faultHere("a digit");
  for (int c = bytes_.peek(); isDigit(c); c = bytes_.peek()) {
    number_.addDigit(c, fraction);
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
  }
  return true;
}

bool Lexer::endsHere() {
  // A letter or digit right after a number would run on.
  const int c = bytes_.peek();
  bool runsOn = c >= 0 && kWordBytes.part[c];
  if (c >= 0x80) {
    uint32_t code = 0;
    runsOn = decodeHere(&code) != 0 && isKeyPartCode(code);
  }
  return !runsOn || faultHere("the end of the number");
}

inline bool Lexer::lexPlainWord() {
  const unsigned char first = bytes_.byteAt(bytes_.pos());
  if (!kWordBytes.part[first] || isDigit(first)) return false;
  size_t stop = bytes_.pos() + 1;
  while (kWordBytes.part[bytes_.byteAt(stop)]) ++stop;
  const unsigned char after = bytes_.byteAt(stop);
  if ((stop >= bytes_.end() && !bytes_.ended()) || after >= 0x80 ||
      after == '\\' || stop - bytes_.pos() > TokenText::kKeptBytes) {
    return false;
  }
  text_.see(bytes_.data() + bytes_.pos(), stop - bytes_.pos());
  bytes_.setPos(stop);
  return true;
}

Token::Kind Lexer::lexWord(Token* token) {
  if (lexPlainWord()) return Token::kWord;
  text_.clear();
  bool escaped = false, bad = false;
  if (!takeWordCharacter(true, &escaped, &bad)) {
    return bad ? Token::kFault : Token::kUnknown;
  }
  for (;;) {
    // Most words are ASCII: take the run that lies in the buffer at once.
    size_t stop = bytes_.pos();
    while (stop < bytes_.end() && kWordBytes.part[bytes_.byteAt(stop)]) {
      ++stop;
    }
    text_.append(bytes_.data() + bytes_.pos(), stop - bytes_.pos());
    bytes_.setPos(stop);
    if (!takeWordCharacter(false, &escaped, &bad)) break;
  }
  if (bad) return Token::kFault;
  token->escaped = escaped;
  return Token::kWord;
}

bool Lexer::takeWordCharacter(bool start, bool* escaped, bool* bad) {
  const int c = bytes_.peek();
  if (c < 0) return false;
  if (c < 0x80 && c != '\\') {
    if (!kWordBytes.part[c] || (start && isDigit(c))) return false;
    text_.push(static_cast<char>(c));
    bytes_.skip(1);
    return true;
  }
  if (c == '\\') {
    const uint64_t line = line_, col = column();
    bytes_.skip(1);
    if (bytes_.peek() != 'u') {
      *bad = true;
      return faultHere("'u' after '\\' in a key");
    }
    bytes_.skip(1);
    uint32_t code = 0;
    if (!lexHex(4, &code)) {
      *bad = true;
      return false;
    }
    if (!(start ? isKeyStartCode(code) : isKeyPartCode(code))) {
      *bad = true;
      static const char kHex[] = "0123456789abcdef";
      std::string found = "\"\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        found += kHex[(code >> shift) & 0xf];
      return end_->fault(line, col,
                         start ? "a letter, '$' or '_' to start the key"
                               : "a letter, a digit, '$' or '_' in the key",
                         found + "\"");
    }
    text_.pushCodePoint(code);
    *escaped = true;
    return true;
  }
  uint32_t code = 0;
  const size_t length = decodeHere(&code);
  if (length == 0 || !(start ? isKeyStartCode(code) : isKeyPartCode(code))) {
    return false;
  }
  text_.append(bytes_.data() + bytes_.pos(), length);
  bytes_.skip(length);
  return true;
}

std::string Lexer::describeNext() {
  const int c = bytes_.peek();
  if (c == '\n') return "the end of the line";
  if (c == '\r') return "a carriage return";
  return describeByte(c);
}

bool Lexer::faultHere(const std::string& expected) {
  return end_->fault(line_, column(), expected, describeNext());
}

std::string Lexer::describe(const Token& token) const {
  return token.kind == Token::kWord ? "'" + text_.shown() + "'"
                                    : describeByte(token.first);
}

void Lexer::restartAt(uint64_t offset, uint64_t line, uint64_t lineStart) {
  bytes_.restartAt(offset);
  gap_ = nullptr;
  line_ = line;
  lineStart_ = lineStart;
}

uint64_t Lexer::lines() const {
  return line_ - 1 + (lineStart_ < bytes_.offsetOf(bytes_.end()) ? 1 : 0);
}

}  // namespace add_entry
