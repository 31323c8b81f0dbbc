/*
 * Escapes text for the inside of a quoted string in one pass, appending to what *out already
 * holds.
 */
#include "reader/json_text.h"

#include <cstdint>

#include "reader/unicode.h"

namespace add_entry {

void appendStringBody(std::string_view text, NonAscii nonAscii,
                      std::string* out) {
  static const char kHex[] = "0123456789abcdef";
  out->reserve(out->size() + text.size());
  // Unsigned, as a signed byte from 0x80 on would be negative and pass for one below 0x20.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    const unsigned char byte = *p;
    if (byte == '"' || byte == '\\') {
      out->push_back('\\');
      out->push_back(static_cast<char>(byte));
    } else if (byte < 0x20) {
      out->append("\\u00");
      out->push_back(kHex[byte >> 4]);
      out->push_back(kHex[byte & 0xf]);
    } else if (byte >= 0x80 && nonAscii == NonAscii::kUtf8Only) {
      uint32_t code = 0;
      const size_t size = decodeUtf8(p, static_cast<size_t>(end - p), &code);
      if (size == 0) {
        out->append("\\ufffd");
      } else {
        out->append(reinterpret_cast<const char*>(p), size);
        p += size;
        continue;
      }
    } else {
      out->push_back(static_cast<char>(byte));
    }
    ++p;
  }
}

}  // namespace add_entry
