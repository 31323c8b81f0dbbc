#ifndef ADD_ENTRY_READER_TOKEN_TEXT_H_
#define ADD_ENTRY_READER_TOKEN_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace add_entry {

// For each length up to 16, the mask that keeps that many bytes of a
// TokenText's prefix, in memory order.
struct PrefixMasks {
  constexpr PrefixMasks() {
    for (size_t size = 0; size <= 16; ++size) {
      for (size_t i = 0; i < size; ++i) bytes[size][i] = '\xff';
    }
  }
  char bytes[17][16] = {};
};
inline constexpr PrefixMasks kPrefixMasks;

// The text of a string, a word or a number: the first bytes as they are,
// and the others by their count and a hash, so that two texts compare
// equal exactly when they are, but for a hash collision past kKeptBytes.
// A plain token is seen where it lies in the lexer's buffer, until the
// next token is read; others are put together here.
class TokenText {
 public:
  static constexpr size_t kKeptBytes = 256;
  // The bytes of prefix().
  static constexpr size_t kPrefixBytes = sizeof kPrefixMasks.bytes[0];

  TokenText() = default;
  TokenText(const TokenText&) = delete;
  TokenText& operator=(const TokenText&) = delete;

  void clear() {
    data_ = own_;
    size_ = 0;
    hash_ = 0;
  }
  // The text is the `size` bytes at `data`, which stay put until the next
  // token is read; at least kPrefixBytes bytes from `data` can be read,
  // whatever `size`.
  void see(const char* data, size_t size) {
    data_ = data;
    size_ = size;
    hash_ = 0;
    if (size > kKeptBytes) hashBytes(data + kKeptBytes, size - kKeptBytes);
  }
  void append(const char* data, size_t size);
  void push(char c) { append(&c, 1); }
  void pushCodePoint(uint32_t code);

  std::string_view kept() const { return std::string_view(data_, keptSize()); }
  uint64_t size() const { return size_; }
  uint64_t hash() const { return hash_; }
  // Whether the text is `other`: a memcmp of `other`'s size, which is
  // most often known where this is called.
  bool operator==(std::string_view other) const {
    return size_ == other.size() && other.size() <= kKeptBytes &&
           memcmp(data_, other.data(), other.size()) == 0;
  }
  // The first kPrefixBytes bytes as two words, with zero bytes past the
  // end of a shorter text; loaded whole and masked, not byte by byte.
  void prefix(uint64_t words[2]) const {
    uint64_t masks[2];
    memcpy(words, data_, kPrefixBytes);
    memcpy(masks,
           kPrefixMasks.bytes[size_ < kPrefixBytes ? size_ : kPrefixBytes],
           kPrefixBytes);
    words[0] &= masks[0];
    words[1] &= masks[1];
  }
  // The first `limit` bytes, and "..." when there are more.
  std::string shown(size_t limit = 32) const;

 private:
  void hashBytes(const char* data, size_t size);
  size_t keptSize() const {
    return size_ < kKeptBytes ? static_cast<size_t>(size_) : kKeptBytes;
  }

  // The kept bytes: seen in the lexer's buffer, or in own_.
  const char* data_ = own_;
  // A text put together, and room to load a prefix from a short one.
  char own_[kKeptBytes + kPrefixBytes] = {};
  uint64_t size_ = 0;
  uint64_t hash_ = 0;  // Of the bytes past kKeptBytes.
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_TOKEN_TEXT_H_
