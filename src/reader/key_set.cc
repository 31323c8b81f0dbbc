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
  const std::string_view kept = text.kept();
  const std::string_view rest =
      kept.substr(std::min(kept.size(), kPrefixBytes));
  const size_t earlierEnd = keys_.size();
  if (!object->indexed && earlierEnd - object->keysBegin == kKeysInARow) {
    object->indexed = true;
    for (size_t i = object->keysBegin; i < earlierEnd; ++i) {
      index_.emplace(keyHash(object->keysBegin, keys_[i]),
                     static_cast<uint32_t>(i));
    }
  }
  // The key is written in place: a copy of it made on the way would stall
  // on the stores just made.
  Key& key = keys_.emplace_back();
  key.size = text.size();
  key.hash = text.hash();
  text.prefix(key.prefix);
  key.at = static_cast<uint32_t>(bytes_.size());
  key.line = line;
  key.column = column;
  auto same = [&](const Key& other) {
    return other.size == key.size && other.prefix[0] == key.prefix[0] &&
           other.prefix[1] == key.prefix[1] && other.hash == key.hash &&
           (rest.empty() ||
            std::string_view(bytes_.data() + other.at, rest.size()) == rest);
  };
  const Key* earlier = nullptr;
  if (object->indexed) {
    const uint64_t hash = keyHash(object->keysBegin, key);
    const auto range = index_.equal_range(hash);
    for (auto it = range.first; it != range.second && earlier == nullptr;
         ++it) {
      if (same(keys_[it->second])) earlier = &keys_[it->second];
    }
    if (earlier == nullptr) {
      index_.emplace(hash, static_cast<uint32_t>(earlierEnd));
    }
  } else {
    for (size_t i = object->keysBegin; i < earlierEnd; ++i) {
      if (same(keys_[i])) earlier = &keys_[i];
    }
  }
  if (earlier != nullptr) {
    keys_.pop_back();
    return earlier;
  }
  if (!rest.empty()) bytes_.append(rest.data(), rest.size());
  return nullptr;
}

void KeySet::close(const Object& object) {
  if (object.indexed) {
    for (size_t i = object.keysBegin; i < keys_.size(); ++i) {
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
  keys_.resize(object.keysBegin);
  bytes_.resize(object.bytesBegin);
}

}  // namespace add_entry
