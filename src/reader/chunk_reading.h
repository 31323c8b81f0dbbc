#ifndef ADD_ENTRY_READER_CHUNK_READING_H_
#define ADD_ENTRY_READER_CHUNK_READING_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "reader/place.h"

namespace add_entry {

// What a read of a chunk of a table, on a worker, hands to the read in
// order (parallel_read.h).

// Where an element of the entry list starts: the table offset of its first
// token, that token's line and the offset where that line starts.
struct ElementStart {
  uint64_t offset = 0;
  uint64_t line = 0;
  uint64_t lineStart = 0;
};

// A run of consecutive open lines in a gap, as GapObserver is told of it.
struct OpenRun {
  uint64_t first = 0;
  uint64_t last = 0;
};

// A chunk's places. Cleared, they keep their room and their strings': a
// worker reads chunk after chunk into the same places, and destroying
// them would only touch memory the read in order wrote last.
class ChunkPlaces {
 public:
  void clear() { count_ = 0; }
  void push_back(const Place& place) {
    if (count_ == places_.size()) {
      places_.push_back(place);
    } else {
      places_[count_] = place;
    }
    ++count_;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Place& operator[](size_t i) { return places_[i]; }
  const Place& operator[](size_t i) const { return places_[i]; }

 private:
  std::vector<Place> places_;
  size_t count_ = 0;
};

// What the read of a chunk found: its places in order, each an entry's,
// their lines counted from the line its first element starts on as 1, and
// where the element after the last of them starts. The open runs of place
// i's gap are runs[runsEnd[i - 1]] up to runs[runsEnd[i]].
struct ChunkReading {
  ChunkPlaces places;
  std::vector<OpenRun> runs;
  std::vector<size_t> runsEnd;
  ElementStart next;

  void clear() {
    places.clear();
    runs.clear();
    runsEnd.clear();
  }
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_CHUNK_READING_H_
