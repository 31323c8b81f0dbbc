#ifndef ADD_ENTRY_READER_LEXER_CURSOR_H_
#define ADD_ENTRY_READER_LEXER_CURSOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "reader/byte_source.h"
#include "reader/byte_window.h"
#include "reader/place.h"
#include "reader/read_end.h"
#include "reader/token_text.h"

namespace add_entry {

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hexValue(int c) {
  return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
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
inline constexpr WordBytes kWordBytes;

// A byte as the messages show it; -1 is the end of the table.
std::string describeByte(int c);

// Where the lexer is in a table, as its parts share it: the bytes, the
// line and where it starts, the text of the token being read, the gap
// being tracked, and where the text's faults go.
struct LexerCursor {
  // Reads `source` in blocks of `blockSize` bytes, a multiple of 4096.
  LexerCursor(ByteSource* source, ReadEnd* readEnd, size_t blockSize)
      : bytes(source, blockSize), end(readEnd) {}

  uint64_t offset() const { return bytes.offsetOf(bytes.pos()); }
  uint64_t column() const { return offset() - lineStart + 1; }

  // Counts the "\n" bytes that `newlines` marks in the window at `window`,
  // noting the lines they end as open ones of the gap.
  void countLines(size_t window, uint64_t newlines) {
    const uint64_t first = line;
    line += static_cast<uint64_t>(countBits(newlines));
    lineStart = bytes.offsetOf(
        window + static_cast<size_t>(63 - __builtin_clzll(newlines)) + 1);
    if (gap != nullptr) noteOpenLines(first, line - 1);
  }
  // Skips the blanks from *pos, in the window whose masks are `m`,
  // counting the lines they end and setting *newline if they end any.
  // True with *pos at the byte that ends them; false with *pos at the next
  // window when they run on past this one.
  bool skipBlanksIn(const ByteWindow::Masks& m, size_t* pos, bool* newline) {
    const size_t window = *pos & ~size_t{63};
    const uint64_t from = ~uint64_t{0} << (*pos - window);
    const uint64_t others = ~m.blank & from;
    const uint64_t run = others != 0 ? (others & -others) - 1 : ~uint64_t{0};
    const uint64_t newlines = m.newline & from & run;
    if (newlines != 0) {
      *newline = true;
      countLines(window, newlines);
    }
    if (others == 0) {
      *pos = window + 64;
      return false;
    }
    *pos = window + static_cast<size_t>(__builtin_ctzll(others));
    return true;
  }
  // Takes the "\n" at the next byte.
  void takeNewline();
  void noteOpenLines(uint64_t first, uint64_t last);

  // The UTF-8 character at the next byte into *code, and its length; 0 for
  // bytes that are not one.
  size_t decodeHere(uint32_t* code);
  // `digits` hex digits, added to *code.
  bool lexHex(int digits, uint32_t* code);
  // What comes next, as a message names it.
  std::string describeNext();
  // A fault of the text here: "expected EXPECTED, found" what comes next.
  // Returns false.
  bool faultHere(const std::string& expected);

  static int countBits(uint64_t bits) {
    // Usually one: a loop beats a popcount call on a processor the
    // compiler may not assume has the instruction.
    int count = 0;
    for (; bits != 0; bits &= bits - 1) ++count;
    return count;
  }

  ByteWindow bytes;
  ReadEnd* end;
  uint64_t line = 1;
  uint64_t lineStart = 0;  // The table offset where the line starts.
  TokenText text;
  Gap* gap = nullptr;
  GapObserver* gapObserver = nullptr;  // For gap.
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_LEXER_CURSOR_H_
