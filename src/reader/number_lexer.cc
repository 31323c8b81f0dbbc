/*
 * Reads a number in one pass that fills the cursor's text and tells number_ just enough to know
 * whether the value is 0. Plain integers are taken straight from the buffer; for the rest lex()
 * takes the sign and hands over to lexNamed(), lexHex() or lexDecimal(). A hex or decimal number
 * must then pass endsHere(), which refuses one that runs on into a word.
 */
#include "reader/number_lexer.h"

#include <string>

#include "reader/unicode.h"

namespace add_entry {

Token::Kind NumberLexer::lex() {
  // Most numbers are integers that lie in the buffer.
  const int first = at_.bytes.byteAt(at_.bytes.pos());
  if (isDigit(first)) {
    size_t stop = at_.bytes.pos() + 1;
    // A leading zero stands alone, so in "012" the scan stops at the '1', a word byte. That leaves
    // the quick path, and endsHere() faults the number after its "0".
    if (first != '0') {
      while (isDigit(at_.bytes.at(stop))) ++stop;
    }
    const unsigned char after = at_.bytes.byteAt(stop);
    // Digits that reach the buffer's end may go on in the next block, unless the source has ended.
    // The 'e' of an exponent and the 'x' of a hex number are word bytes, so these are refused here
    // too.
    if ((stop < at_.bytes.end() || at_.bytes.ended()) && after < 0x80 &&
        !kWordBytes.part[after] && after != '.') {
      at_.text.see(at_.bytes.data() + at_.bytes.pos(), stop - at_.bytes.pos());
      number_.setInteger(first == '0');
      at_.bytes.setPos(stop);
      return Token::kNumber;
    }
  }
  at_.text.clear();
  int c = at_.bytes.peek();
  const int sign = c == '+' || c == '-' ? c : 0;
  if (sign != 0) {
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
    c = at_.bytes.peek();
  }
  if (c == 'I' || c == 'N') return lexNamed(sign);
  const bool read = c == '0' && (at_.bytes.peekAhead(1) == 'x' ||
                                 at_.bytes.peekAhead(1) == 'X')
                        ? lexHex()
                        : lexDecimal();
  return read && endsHere() ? Token::kNumber : Token::kFault;
}

Token::Kind NumberLexer::lexNamed(int sign) {
  // Noted before the word is read, so that a fault points at its start, after any sign.
  const uint64_t line = at_.line, col = at_.column();
  bool escaped = false;
  if (words_.lex(&escaped) == Token::kFault) return Token::kFault;
  if (escaped || (!(at_.text == "Infinity") && !(at_.text == "NaN"))) {
    at_.end->fault(line, col, "a digit, \"Infinity\" or \"NaN\"",
                   "'" + at_.text.shown() + "'");
    return Token::kFault;
  }
  // words_.lex() put the name where the sign was, so the name is copied out and the text built
  // again as sign, then name.
  const std::string name(at_.text.kept());
  at_.text.clear();
  if (sign != 0) at_.text.push(static_cast<char>(sign));
  at_.text.append(name.data(), name.size());
  number_.setNamed();
  return Token::kNumber;
}

bool NumberLexer::lexHex() {
  number_.startHex();
  at_.text.push('0');
  at_.text.push(static_cast<char>(at_.bytes.peekAhead(1)));
  at_.bytes.skip(2);
  if (!isHexDigit(at_.bytes.peek())) return at_.faultHere("a hex digit");
  for (int c = at_.bytes.peek(); isHexDigit(c); c = at_.bytes.peek()) {
    number_.addHexDigit(c);
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
  }
  return true;
}

// In "0.05e3" the fraction's 0 lowers the point to -1, the 5 is the first significant digit and
// the exponent is 3, so the value is 0.5 times ten to the power 2, or 50.
bool NumberLexer::lexDecimal() {
  number_.startDecimal();
  int c = at_.bytes.peek();
  const bool leadingDot = c == '.';
  if (!leadingDot && !isDigit(c)) return at_.faultHere("a digit");
  if (c == '0') {
    at_.text.push('0');
    at_.bytes.skip(1);  // A leading zero stands alone.
  } else if (!leadingDot) {
    lexDigits(true, false);
  }
  if (at_.bytes.peek() == '.') {
    at_.text.push('.');
    at_.bytes.skip(1);
    // Digits must follow the dot only when none came before it: "5." is a number and "." is not.
    if (!lexDigits(leadingDot, true)) return false;
  }
  c = at_.bytes.peek();
  if (c != 'e' && c != 'E') return true;
  at_.text.push(static_cast<char>(c));
  at_.bytes.skip(1);
  c = at_.bytes.peek();
  const bool negative = c == '-';
  if (c == '+' || c == '-') {
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
  }
  if (!isDigit(at_.bytes.peek())) return at_.faultHere("a digit");
  for (c = at_.bytes.peek(); isDigit(c); c = at_.bytes.peek()) {
    number_.addExponentDigit(c);
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
  }
  // Negated once all digits are in, as each is added upwards: "-12" goes 1, 12, then -12.
  if (negative) number_.negateExponent();
  return true;
}

bool NumberLexer::lexDigits(bool required, bool fraction) {
  if (required && !isDigit(at_.bytes.peek())) return at_.faultHere("a digit");
  for (int c = at_.bytes.peek(); isDigit(c); c = at_.bytes.peek()) {
    number_.addDigit(c, fraction);
    at_.text.push(static_cast<char>(c));
    at_.bytes.skip(1);
  }
  return true;
}

bool NumberLexer::endsHere() {
  // A letter or digit right after a number would run on.
  const int c = at_.bytes.peek();
  bool runsOn = c >= 0 && kWordBytes.part[c];
  if (c >= 0x80) {
    // Bytes that are not a UTF-8 character decode to length 0 and do not count as running on.
    uint32_t code = 0;
    runsOn = at_.decodeHere(&code) != 0 && isKeyPartCode(code);
  }
  return !runsOn || at_.faultHere("the end of the number");
}

}  // namespace add_entry
