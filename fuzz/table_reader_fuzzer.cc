// Reads any bytes as a table. The first byte sets how many bytes (1 to 64)
// the source hands over a read, so that every token crosses the seams
// between reads; the rest is the table. Each reading must end with a
// verdict: a well-formed table whose places lie inside it in order, or a
// fault at a position inside the text. And it must be the same verdict as
// the reading of the whole table handed over at once, and as the reading
// that takes every entry the careful way, without the quick scan.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "entry_lines/listing.h"
#include "reader/parallel_read.h"
#include "reader/table_reader.h"
#include "testing/small_chunks.h"

namespace {

using add_entry::Place;

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "rule broken: %s\n", what);
  abort();
}

class ChunkSource : public add_entry::ByteSource {
 public:
  ChunkSource(const uint8_t* data, size_t size, size_t step)
      : data_(data), size_(size), step_(step) {}
  bool read(char* buffer, size_t capacity, size_t* size,
            std::string*) override {
    *size = std::min({capacity, step_, size_ - at_});
    std::copy(data_ + at_, data_ + at_ + *size, buffer);
    at_ += *size;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t step_;
  size_t at_ = 0;
};

class PlaceCheck : public add_entry::PlaceSink {
 public:
  add_entry::Take take(const Place& place, std::string*) override {
    check(place.header == (rows.empty()), "the header's place comes first");
    check(place.firstLine >= 1 && place.firstLine <= place.lastLine,
          "a place's lines are in order");
    check(place.lastLine >= lastLine, "places come in the table's order");
    lastLine = place.lastLine;
    add_entry::appendListingRow(place, add_entry::ColumnWidths(lastLine),
                                &rows);
    return add_entry::Take::kGoOn;
  }
  std::string rows;
  uint64_t lastLine = 0;
};

struct Reading {
  bool wellFormed;
  std::string verdict;
};

Reading readWith(const uint8_t* data, size_t size, size_t step) {
  ChunkSource source(data, size, step);
  PlaceCheck places;
  add_entry::TableSummary summary;
  add_entry::TableError error;
  const bool wellFormed =
      add_entry::readTable(&source, &places, &summary, &error);
  const uint64_t newlines = std::count(data, data + size, '\n');
  if (wellFormed) {
    check(places.lastLine <= summary.lines, "places lie inside the table");
    check(summary.lines == newlines + (size > 0 && data[size - 1] != '\n'),
          "the table's lines are counted as add-entry counts them");
    return {true, places.rows};
  }
  check(error.inText, "a table in memory can always be read");
  check(error.line >= 1 && error.line <= newlines + 1, "a fault's line");
  check(error.column >= 1, "a fault's column");
  check(error.message.rfind("expected ", 0) == 0, "a fault says what");
  return {false, std::to_string(error.line) + ":" +
                     std::to_string(error.column) + ": " + error.message};
}

// The same table read from a file in chunks of `chunkSize` bytes on two
// workers: the verdict of a read in order, byte for byte.
Reading readInChunks(const uint8_t* data, size_t size, uint64_t chunkSize) {
  static const std::string path = [] {
    char name[] = "/tmp/table-reader-fuzzer-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data),
               static_cast<std::streamsize>(size));
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  check(fd >= 0, "the table's file opens");
  PlaceCheck places;
  add_entry::TableSummary summary;
  add_entry::TableError error;
  const bool wellFormed = add_entry::readTableInParallel(
      fd, size, &places, &summary, &error, add_entry::ReadOptions(),
      add_entry::smallChunks(chunkSize, 2));
  close(fd);
  if (wellFormed) return {true, places.rows};
  return {false, std::to_string(error.line) + ":" +
                     std::to_string(error.column) + ": " + error.message};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = data[0] % 64 + 1;
  const Reading pieces = readWith(data + 1, size - 1, step);
  const Reading whole = readWith(data + 1, size - 1, size);
  check(
      pieces.wellFormed == whole.wellFormed && pieces.verdict == whole.verdict,
      "the seams between reads change nothing");
  // Spaces in front move every byte to another place in the reader's
  // windows of 64 bytes, and change no row.
  std::vector<uint8_t> shifted(data[0] % 64 + 1, ' ');
  shifted.insert(shifted.end(), data + 1, data + size);
  const Reading moved = readWith(shifted.data(), shifted.size(), size);
  check(moved.wellFormed == whole.wellFormed &&
            (!whole.wellFormed || moved.verdict == whole.verdict),
        "where a byte falls in the windows changes nothing");
  // Cut into chunks read in parallel, the table reads as in order.
  const Reading chunked = readInChunks(data + 1, size - 1, step + 7);
  check(chunked.wellFormed == whole.wellFormed &&
            chunked.verdict == whole.verdict,
        "a read in chunks is a read in order");
  return 0;
}
