/*
 * Reads one word into the cursor's text by alternating two steps: a fast copy of a run of plain
 * bytes, and takeCharacter() for whatever stopped the run. A false return ends the word, and `bad`
 * tells a fault from an ordinary end.
 */
#include "reader/word_lexer.h"

#include <string>

#include "reader/unicode.h"

namespace add_entry {

Token::Kind WordLexer::lex(bool* escaped) {
  at_.text.clear();
  *escaped = false;
  bool bad = false;
  if (!takeCharacter(true, escaped, &bad)) {
    return bad ? Token::kFault : Token::kUnknown;
  }
  for (;;) {
    // Most words are ASCII: take the run that lies in the buffer at once.
    size_t stop = at_.bytes.pos();
    // The run also stops at the end of the buffered bytes; takeCharacter() then decides whether
    // the word goes on.
    while (stop < at_.bytes.end() && kWordBytes.part[at_.bytes.byteAt(stop)]) {
      ++stop;
    }
    at_.text.append(at_.bytes.data() + at_.bytes.pos(), stop - at_.bytes.pos());
    at_.bytes.setPos(stop);
    if (!takeCharacter(false, escaped, &bad)) break;
  }
  return bad ? Token::kFault : Token::kWord;
}

bool WordLexer::takeCharacter(bool start, bool* escaped, bool* bad) {
  const int c = at_.bytes.peek();
  if (c < 0) return false;
  if (c < 0x80 && c != '\\') {
    if (!kWordBytes.part[c] || (start && isDigit(c))) return false;
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
    return true;
  }
  if (c == '\\') {
    // Noted before the skips, so that a refused character is reported at its backslash.
    const uint64_t line = at_.line, col = at_.column();
    at_.bytes.skip(1);
    if (at_.bytes.peek() != 'u') {
      *bad = true;
      return at_.faultHere("'u' after '\\' in a key");
    }
    at_.bytes.skip(1);
    uint32_t code = 0;
    if (!at_.lexHex(4, &code)) {
      *bad = true;
      return false;
    }
    if (!(start ? isKeyStartCode(code) : isKeyPartCode(code))) {
      *bad = true;
      static const char kHex[] = "0123456789abcdef";
      std::string found = "\"\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        found += kHex[(code >> shift) & 0xf];
      return at_.end->fault(line, col,
                            start ? "a letter, '$' or '_' to start the key"
                                  : "a letter, a digit, '$' or '_' in the key",
                            found + "\"");
    }
    at_.text.pushCodePoint(code);
    *escaped = true;
    return true;
  }
  uint32_t code = 0;
  const size_t length = at_.decodeHere(&code);
  // Unlike a bad escape, this leaves `bad` unset, so the word simply ends before these bytes.
  if (length == 0 || !(start ? isKeyStartCode(code) : isKeyPartCode(code))) {
    return false;
  }
  at_.text.append(at_.bytes.data() + at_.bytes.pos(), length);
  at_.bytes.skip(length);
  return true;
}

}  // namespace add_entry
