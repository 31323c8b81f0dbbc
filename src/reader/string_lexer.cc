#include "reader/string_lexer.h"

#include <string>

namespace add_entry {

namespace {

// What "\c" stands for in a string: a control character for b, f, n, r, t
// and v, and `c` itself for any other character.
char controlEscaped(int c) {
  static const char kControls[] = "b\bf\fn\nr\rt\tv\v";
  for (const char* p = kControls; *p != '\0'; p += 2) {
    if (*p == c) return p[1];
  }
  return static_cast<char>(c);
}

}  // namespace

Token::Kind StringLexer::lex(bool wantText) {
  const uint64_t line = at_.line, col = at_.column();
  const char quote = at_.bytes.at(at_.bytes.pos());
  at_.bytes.skip(1);
  at_.text.clear();
  // While `seen`, the text is the bytes from `start` in the buffer.
  const size_t start = at_.bytes.pos();
  bool seen = wantText;
  auto putTogether = [&] {
    if (seen)
      at_.text.append(at_.bytes.data() + start, at_.bytes.pos() - start);
    seen = false;
  };
  for (;;) {
    if (at_.bytes.pos() >= at_.bytes.end()) {
      putTogether();
      if (!at_.bytes.fill(1)) {
        at_.faultHere("the closing quote of the string that starts at " +
                      std::to_string(line) + ":" + std::to_string(col));
        return Token::kFault;
      }
    }
    bool stopped = true;
    const size_t stop = plainRunEnd(quote, &stopped);
    if (wantText && !seen) {
      at_.text.append(at_.bytes.data() + at_.bytes.pos(),
                      stop - at_.bytes.pos());
    }
    at_.bytes.setPos(stop);
    if (!stopped || at_.bytes.pos() >= at_.bytes.end()) continue;
    const char c = at_.bytes.at(at_.bytes.pos());
    if (c == quote) {
      if (seen) at_.text.see(at_.bytes.data() + start, at_.bytes.pos() - start);
      at_.bytes.skip(1);
      return Token::kString;
    }
    // The run stops at nothing else but a backslash or a line end.
    putTogether();
    if (c != '\\') {
      at_.faultHere("the closing quote before the line ends");
      return Token::kFault;
    }
    if (!lexEscape(wantText)) return Token::kFault;
  }
}

size_t StringLexer::plainRunEnd(char quote, bool* stopped) {
  if (quote == '"') {
    const size_t window = at_.bytes.pos() & ~size_t{63};
    const uint64_t stops = at_.bytes.masks(window).stop &
                           (~uint64_t{0} << (at_.bytes.pos() - window));
    *stopped = stops != 0;
    return *stopped ? window + static_cast<size_t>(__builtin_ctzll(stops))
                    : window + 64;
  }
  size_t stop = at_.bytes.pos();
  while (stop < at_.bytes.end() && at_.bytes.at(stop) != quote &&
         at_.bytes.at(stop) != '\\' && at_.bytes.at(stop) != '\n' &&
         at_.bytes.at(stop) != '\r') {
    ++stop;
  }
  return stop;
}

bool StringLexer::lexEscape(bool wantText) {
  at_.bytes.skip(1);
  const int c = at_.bytes.peek();
  switch (c) {
    case -1:
      return at_.faultHere("an escape sequence");
    case '\n':  // A line continuation.
      at_.takeNewline();
      return true;
    case '\r':
      at_.bytes.skip(1);
      if (at_.bytes.peek() == '\n') at_.takeNewline();
      return true;
    case 'x':
    case 'u': {
      at_.bytes.skip(1);
      uint32_t code = 0;
      if (!at_.lexHex(c == 'x' ? 2 : 4, &code)) return false;
      // An escaped surrogate pair is the one character it stands for, so
      // that a key written so is the same key written out.
      uint32_t low = 0;
      if (c == 'u' && code >= 0xd800 && code < 0xdc00 &&
          lowSurrogateAhead(&low)) {
        code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
      }
      if (wantText) at_.text.pushCodePoint(code);
      return true;
    }
    case '0':
      if (isDigit(at_.bytes.peekAhead(1))) {
        at_.bytes.skip(1);
        return at_.faultHere("no digit after \"\\0\"");
      }
      if (wantText) at_.text.push('\0');
      break;
    default:
      if (isDigit(c)) return at_.faultHere("an escape sequence");
      if (c == 0xe2 && at_.bytes.peekAhead(1) == 0x80 &&
          (at_.bytes.peekAhead(2) == 0xa8 || at_.bytes.peekAhead(2) == 0xa9)) {
        at_.bytes.skip(
            3);  // A line continuation at a line or paragraph separator.
        return true;
      }
      if (wantText) at_.text.push(controlEscaped(c));
      break;
  }
  at_.bytes.skip(1);
  return true;
}

bool StringLexer::lowSurrogateAhead(uint32_t* low) {
  if (at_.bytes.peekAhead(0) != '\\' || at_.bytes.peekAhead(1) != 'u')
    return false;
  uint32_t code = 0;
  for (size_t i = 2; i < 6; ++i) {
    const int c = at_.bytes.peekAhead(i);
    if (!isHexDigit(c)) return false;
    code = code * 16 + static_cast<uint32_t>(hexValue(c));
  }
  if (code < 0xdc00 || code > 0xdfff) return false;
  at_.bytes.skip(6);
  *low = code;
  return true;
}

}  // namespace add_entry
