/*
 * Holds the cursor steps that the lexer's parts share, and the wording of faults, which name the
 * byte at the cursor.
 */
#include "reader/lexer_cursor.h"

#include "reader/unicode.h"

namespace add_entry {

std::string describeByte(int c) {
  if (c == -1) return "the end of the table";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + char(c) + "'";
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("the byte 0x") + kHex[c >> 4] + kHex[c & 0xf];
}

void LexerCursor::takeNewline() {
  bytes.skip(1);
  ++line;
  // Set after the skip, so that the line starts at the byte after the "\n".
  lineStart = offset();
}

void LexerCursor::noteOpenLines(uint64_t first, uint64_t last) {
  // Lines count from 1, so 0 means that no open line is noted yet.
  if (gap->firstOpen == 0) gap->firstOpen = first;
  gap->lastOpen = last;
  if (gapObserver != nullptr) gapObserver->openLines(first, last);
}

size_t LexerCursor::decodeHere(uint32_t* code) {
  // A UTF-8 character has up to 4 bytes, which may lie across two blocks.
  bytes.fill(4);
  return decodeUtf8(
      reinterpret_cast<const unsigned char*>(bytes.data() + bytes.pos()),
      bytes.end() - bytes.pos(), code);
}

// The caller sets the starting *code: from 0, the digits "41" make 4, then 4 * 16 + 1 = 65.
bool LexerCursor::lexHex(int digits, uint32_t* code) {
  for (int i = 0; i < digits; ++i) {
    const int c = bytes.peek();
    if (!isHexDigit(c)) return faultHere("a hex digit");
    *code = *code * 16 + static_cast<uint32_t>(hexValue(c));
    bytes.skip(1);
  }
  return true;
}

std::string LexerCursor::describeNext() {
  const int c = bytes.peek();
  if (c == '\n') return "the end of the line";
  if (c == '\r') return "a carriage return";
  return describeByte(c);
}

bool LexerCursor::faultHere(const std::string& expected) {
  return end->fault(line, column(), expected, describeNext());
}

}  // namespace add_entry
