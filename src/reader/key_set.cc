#include "reader/key_set.h"

#include <algorithm>
#include <string_view>

namespace add_entry {

namespace {

// An object with more keys than this finds them in the hash table.
constexpr size_t kKeysInARow = 16;

constexpr size_t kPrefixBytes = TokenText::kPrefixBytes;

uint64_t keyHash(uint32_t object, const KeySet::Key& key) {
  return (key.prefix[0] * 0x9e3779b97f4a7c15 ^ key.prefix[1]) * 31 +
         (key.hash * 31 + key.size) + (uint64_t{object} << 32);
}

}  // namespace

const KeySet::Key* KeySet::add(Object* object, const TokenText& text,
                               uint64_t line, uint64_t column) {
  const size_t earlierEnd = count_;
  // The keys' room is kept as objects close, and the key is written in
  // place: a copy of it made on the way would stall on the stores just
  // made.
  if (earlierEnd == room_) {
    room_ = 2 * room_ + 16;
    keys_.resize(room_);
  }
  Key& key = keys_[earlierEnd];
  key.size = text.size();
  key.hash = text.hash();
  text.prefix(key.prefix);
  key.at = static_cast<uint32_t>(bytes_.size());
  key.line = line;
  key.column = column;
  if (object->indexed || earlierEnd - object->keysBegin >= kKeysInARow) {
    return addIndexed(object, text);
  }
  // Most objects have a few keys, gone through in a row.
  for (size_t i = object->keysBegin; i < earlierEnd; ++i) {
    if (same(keys_[i], key, text)) return &keys_[i];
  }
  keep(text);
  return nullptr;
}

const KeySet::Key* KeySet::addIndexed(Object* object, const TokenText& text) {
  const size_t earlierEnd = count_;
  const Key& key = keys_[earlierEnd];
  if (!object->indexed) {
    object->indexed = true;
    for (size_t i = object->keysBegin; i < earlierEnd; ++i) {
      index_.emplace(keyHash(object->keysBegin, keys_[i]),
                     static_cast<uint32_t>(i));
    }
  }
  const uint64_t hash = keyHash(object->keysBegin, key);
  const auto range = index_.equal_range(hash);
  for (auto it = range.first; it != range.second; ++it) {
    if (same(keys_[it->second], key, text)) return &keys_[it->second];
  }
  index_.emplace(hash, static_cast<uint32_t>(earlierEnd));
  keep(text);
  return nullptr;
}

void KeySet::keep(const TokenText& text) {
  ++count_;
  if (text.size() > kPrefixBytes) {
    const std::string_view rest = text.kept().substr(kPrefixBytes);
    bytes_.append(rest.data(), rest.size());
  }
}

bool KeySet::same(const Key& earlier, const Key& key,
                  const TokenText& text) const {
  // Most keys are told apart by their prefix and size; only a longer one
  // has bytes past the prefix to compare.
  if (earlier.prefix[0] != key.prefix[0] ||
      earlier.prefix[1] != key.prefix[1] || earlier.size != key.size ||
      earlier.hash != key.hash) {
    return false;
  }
  if (key.size <= kPrefixBytes) return true;
  const std::string_view rest = text.kept().substr(kPrefixBytes);
  return std::string_view(bytes_.data() + earlier.at, rest.size()) == rest;
}

void KeySet::close(const Object& object) {
  if (object.indexed) {
    for (size_t i = object.keysBegin; i < count_; ++i) {
      const auto range =
          index_.equal_range(keyHash(object.keysBegin, keys_[i]));
      for (auto it = range.first; it != range.second; ++it) {
        if (it->second == i) {
          index_.erase(it);
          break;
        }
      }
    }
  }
  count_ = object.keysBegin;
  // Most objects have no key longer than a prefix.
  if (bytes_.size() != object.bytesBegin) bytes_.resize(object.bytesBegin);
}

}  // namespace add_entry
