/*
 * Sorts code points into key characters and spaces, and decodes UTF-8 strictly. ASCII is settled
 * by direct comparisons, the rest by binary search in range tables.
 */
#include "reader/unicode.h"

#include <algorithm>
#include <iterator>

namespace add_entry {

namespace {

struct CodeRange {
  uint32_t first;
  uint32_t last;
};

#include "reader/unicode_tables.inc"

template <size_t N>
bool inRanges(const CodeRange (&ranges)[N], uint32_t code) {
  // Finds the first range that starts past `code`; the range before it is the one candidate. This
  // needs ranges sorted by `first` and not overlapping.
  const CodeRange* after = std::upper_bound(
      std::begin(ranges), std::end(ranges), code,
      [](uint32_t c, const CodeRange& r) { return c < r.first; });
  return after != std::begin(ranges) && code <= after[-1].last;
}

}  // namespace

bool isKeyStartCode(uint32_t code) {
  if (code < 0x80) {
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
           code == '$' || code == '_';
  }
  return inRanges(kKeyStart, code);
}

bool isKeyPartCode(uint32_t code) {
  if (code < 0x80) return isKeyStartCode(code) || (code >= '0' && code <= '9');
  return code == 0x200c || code == 0x200d || inRanges(kKeyPart, code);
}

bool isSpaceCode(uint32_t code) {
  return code == 0xfeff || (code >= 0x80 && inRanges(kSpaceSeparator, code));
}

size_t decodeUtf8(const unsigned char* p, size_t size, uint32_t* code) {
  if (size == 0) return 0;
  const unsigned char lead = p[0];
  size_t length;
  uint32_t value;
  uint32_t least;  // The smallest code point of that length.
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // The bytes 0xc0 and 0xc1 could lead only overlong forms, so two-byte leads start at 0xc2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2, value = lead & 0x1f, least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3, value = lead & 0x0f, least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (size < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
    value = value << 6 | (p[i] & 0x3f);
  }
  // The shape alone is not enough: E0 80 80 yields 0, below 0x800, and ED A0 80 yields 0xd800, a
  // surrogate. Both return 0.
  if (value < least || value > 0x10ffff ||
      (value >= 0xd800 && value <= 0xdfff)) {
    return 0;
  }
  *code = value;
  return length;
}

}  // namespace add_entry
