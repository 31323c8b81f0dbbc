/*
 * Builds a token's text piece by piece. Code points are turned into UTF-8 bytes, which append()
 * copies into the object's own buffer until kKeptBytes are held; what follows is only counted and
 * hashed.
 */
#include "reader/token_text.h"

namespace add_entry {

// Goes on from the current hash_, so the result doesn't depend on how the bytes were split between
// calls.
void TokenText::hashBytes(const char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    hash_ = (hash_ ^ static_cast<unsigned char>(data[i])) * 0x100000001b3;
  }
}

void TokenText::append(const char* data, size_t size) {
  // Taken before size_ grows: it is both the length to save and the offset for the new bytes.
  const size_t kept = keptSize();
  if (data_ != own_) {
    // A seen text goes on: keep what was seen of it.
    memcpy(own_, data_, kept);
    data_ = own_;
  }
  // With 250 bytes kept, room is 6, so appending 10 copies six and hashes four.
  const size_t room = kKeptBytes - kept;
  size_ += size;
  if (size <= room) {
    memcpy(own_ + kept, data, size);
    return;
  }
  memcpy(own_ + kept, data, room);
  hashBytes(data + room, size - room);
}

void TokenText::pushCodePoint(uint32_t code) {
  char bytes[4];
  size_t size;
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
    size = 1;
  } else if (code < 0x800) {
    bytes[0] = static_cast<char>(0xc0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3f));
    size = 2;
  } else if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xe0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3f));
    size = 3;
  } else {
    bytes[0] = static_cast<char>(0xf0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3f));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3f));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3f));
    size = 4;
  }
  append(bytes, size);
}

std::string TokenText::shown(size_t limit) const {
  const std::string_view text = kept();
  if (size_ <= limit) return std::string(text);
  return std::string(text.substr(0, limit)) + "...";
}

}  // namespace add_entry
