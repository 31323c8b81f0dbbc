// Reads a table in order and in chunks of every size given, on three
// workers, and says where the reads differ: the test of the parallel read
// on tables made elsewhere (the differential test's mutants).
//
// Usage: chunked_read TABLE CHUNK_SIZE...
// Exits 0 when every read lists the same places, with the same verdict,
// summary and error; 1 when one differs, after printing both; 2 when TABLE
// cannot be read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "entry_lines/rows.h"
#include "reader/byte_source.h"
#include "reader/parallel_read.h"
#include "reader/table_reader.h"
#include "testing/small_chunks.h"

namespace {

using add_entry::Place;
using add_entry::Take;

// The places as entry-lines lists them.
class Rows : public add_entry::PlaceSink {
 public:
  Take take(const Place& place, std::string*) override {
    add_entry::appendListingRow(place, add_entry::ColumnWidths(999), &text);
    return Take::kGoOn;
  }
  std::string text;
};

// All a read found, as text.
std::string outcome(bool wellFormed, const Rows& rows,
                    const add_entry::TableSummary& summary,
                    const add_entry::TableError& error) {
  std::string text = rows.text;
  if (wellFormed) {
    text += "well-formed: " + std::to_string(summary.entries) + " entries, " +
            std::to_string(summary.lines) + " lines\n";
  } else {
    text += "not read: " + std::to_string(error.line) + ":" +
            std::to_string(error.column) + ": " + error.message + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: chunked_read TABLE CHUNK_SIZE...\n");
    return 2;
  }
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) {
    perror(argv[1]);
    return 2;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);

  add_entry::PreadSource source(fd, size + 1);
  Rows inOrder;
  add_entry::TableSummary summary;
  add_entry::TableError error;
  const bool wellFormed =
      add_entry::readTable(&source, &inOrder, &summary, &error);
  const std::string expected = outcome(wellFormed, inOrder, summary, error);

  for (int i = 2; i < argc; ++i) {
    Rows inChunks;
    add_entry::TableSummary chunkSummary;
    add_entry::TableError chunkError;
    const bool chunkWellFormed = add_entry::readTableInParallel(
        fd, size, &inChunks, &chunkSummary, &chunkError,
        add_entry::ReadOptions(),
        add_entry::smallChunks(strtoull(argv[i], nullptr, 10)));
    const std::string found =
        outcome(chunkWellFormed, inChunks, chunkSummary, chunkError);
    if (found != expected) {
      printf("in order:\n%s\nin chunks of %s bytes:\n%s", expected.c_str(),
             argv[i], found.c_str());
      return 1;
    }
  }
  close(fd);
  return 0;
}
