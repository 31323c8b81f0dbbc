#ifndef ADD_ENTRY_READER_KEY_SET_H_
#define ADD_ENTRY_READER_KEY_SET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "reader/token_text.h"

namespace add_entry {

// The keys of the objects being read, so that a key written twice in one
// object is found. Objects nest: one opened later closes first, and each
// has the keys added since it opened. Keys are told apart by their text
// (TokenText's kept bytes, size and hash): most are their first 16 bytes,
// kept beside the key, and the rest of longer ones are kept in one string.
// An object with many keys finds them in a hash table rather than by going
// through them all.
class KeySet {
 public:
  // A key of an open object, and where it was written.
  struct Key {
    uint64_t size;
    uint64_t hash;
    uint64_t prefix[2];
    uint32_t at;  // Where its bytes past the prefix start in bytes_.
    uint64_t line;
    uint64_t column;
  };

  // Where an object's keys start, kept by whoever reads the object.
  struct Object {
    uint32_t keysBegin = 0;
    uint32_t bytesBegin = 0;
    bool indexed = false;  // Its keys are in index_ too.
  };

  Object open() const {
    Object object;
    object.keysBegin = static_cast<uint32_t>(count_);
    object.bytesBegin = static_cast<uint32_t>(bytes_.size());
    return object;
  }

  // Adds the key `text`, written at `line` and `column`, to `object`, the
  // innermost open one; returns the same key added earlier, if any, and
  // then adds nothing. The result stays until the next call.
  const Key* add(Object* object, const TokenText& text, uint64_t line,
                 uint64_t column);

  // Forgets the keys of `object`, which has closed.
  void close(const Object& object);
  // Forgets every key, keeping the room.
  void clear() {
    count_ = 0;
    bytes_.clear();
    index_.clear();
  }

 private:
  // add() for a key of an object with many keys, which finds them in
  // index_; the key is written at count_.
  const Key* addIndexed(Object* object, const TokenText& text);
  // Keeps the key written at count_, whose text is `text`.
  void keep(const TokenText& text);
  // Whether `key`, whose text is `text`, is `earlier`.
  bool same(const Key& earlier, const Key& key, const TokenText& text) const;

  // The keys of the open objects are the first count_ of keys_, which
  // holds room_ (its size, kept apart to spare a division).
  std::vector<Key> keys_;
  size_t count_ = 0;
  size_t room_ = 0;
  std::string bytes_;
  std::unordered_multimap<uint64_t, uint32_t> index_;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_KEY_SET_H_
