#include "reader/insertion_check.h"

#include <algorithm>
#include <string>

namespace add_entry {

namespace {

// Follows the places of the entry list until it knows where the line falls
// and which open line comes next after it; then stops the read.
//
// The line falls where its "\n" lies. A place whose lines end before the
// line tells nothing; one that covers it and ends after it holds that "\n"
// in its header or entry. A place that ends on the line itself, with the
// "\n" not in its gap, says only that the line goes on after its
// separator: a later place may end on the same line and hold the "\n" in
// its gap, so the verdict waits for the first place that ends past the
// line, or for the list's end.
class InsertionSink : public PlaceSink, public GapObserver {
 public:
  InsertionSink(uint64_t line, Insertion* insertion)
      : line_(line), insertion_(insertion) {}

  // The open lines of the gap of the place to come: whether the line is
  // one of them, and the nearest of them on each side of it.
  void openLines(uint64_t first, uint64_t last) override {
    if (first <= line_ && line_ <= last) lineOpen_ = true;
    if (first < line_) openBefore_ = std::min(last, line_ - 1);
    if (last > line_ && openAfter_ == 0)
      openAfter_ = std::max(first, line_ + 1);
  }

  Take take(const Place& place, std::string*) override {
    const Take take = judge(place);
    lineOpen_ = false;
    openBefore_ = openAfter_ = 0;
    return take;
  }

  // Whether the verdict is known, or only waits for the list's end.
  bool decided() const { return decided_ || tentative_; }

 private:
  // Whether the line's "\n" lies in the place's gap.
  bool holdsLine(const Place& place) const {
    return place.gap.startLine != 0 && place.gap.startLine <= line_ &&
           line_ < place.gap.endLine;
  }

  Take judge(const Place& place) {
    if (!decided_) {
      if (tentative_ && !holdsLine(place) && place.lastLine > line_) {
        decided_ = true;  // The line goes on into this place's element.
      } else {
        decide(place);
        if (decided_ && good_) return Take::kEnough;
        if (!decided_) {
          noteBefore(place);
          if (!tentative_) insertion_->lastPlace = place;
          return Take::kGoOn;
        }
      }
    }
    // Refused: the first open line after it ends the search.
    const uint64_t after = holdsLine(place) ? openAfter_ : place.gap.firstOpen;
    if (after > line_) {
      insertion_->openAfter = after;
      insertion_->afterPlace = place;
      return Take::kEnough;
    }
    return Take::kGoOn;
  }

  void decide(const Place& place) {
    if (holdsLine(place)) {
      decided_ = true;
      good_ = lineOpen_;
      insertion_->verdict =
          good_ ? Insertion::kBetweenEntries : Insertion::kInsideComment;
      if (!good_ && openBefore_ != 0) {
        insertion_->openBefore = openBefore_;
        insertion_->beforePlace = place;
      }
      insertion_->subject = place;
      return;
    }
    const uint64_t first = place.header ? 1 : place.firstLine;
    if (line_ < first || line_ > place.lastLine) return;
    insertion_->subject = place;
    insertion_->beforeIsPrevious = previousHadOpen_;
    if (line_ < place.lastLine) {
      decided_ = true;
      insertion_->verdict =
          place.header ? Insertion::kInHeader : Insertion::kInsideEntry;
      return;
    }
    tentative_ = true;
    if (place.header) {
      insertion_->verdict = Insertion::kInHeader;
    } else if (!place.hasComma) {
      insertion_->verdict = Insertion::kNoComma;
    } else {
      insertion_->verdict = Insertion::kSeparatorGoesOn;
    }
  }

  void noteBefore(const Place& place) {
    previousHadOpen_ = place.gap.lastOpen != 0;
    if (previousHadOpen_) {
      insertion_->openBefore = place.gap.lastOpen;
      insertion_->beforePlace = place;
    }
  }

  const uint64_t line_;
  Insertion* insertion_;
  bool decided_ = false;
  bool tentative_ = false;  // A verdict that a later place may overturn.
  bool good_ = false;
  bool previousHadOpen_ = false;  // The last place taken has an open line.
  // Of the gap of the place to come.
  bool lineOpen_ = false;
  uint64_t openBefore_ = 0;
  uint64_t openAfter_ = 0;
};

// Runs `read` (a read of the table with the reader's options given) with
// a sink that follows the places, and sets *insertion from what it found.
template <typename Read>
void checkWith(uint64_t line, Insertion* insertion, size_t blockSize,
               Read read) {
  *insertion = Insertion();
  InsertionSink sink(line, insertion);
  ReadOptions probing;
  probing.gaps = &sink;
  probing.blockSize = blockSize;
  TableSummary summary;
  TableError error;
  const bool wellFormed = read(&sink, &summary, &error, probing);
  // The sink ends the read once it has decided, whatever lies further on.
  if (sink.decided()) return;
  if (!wellFormed) {
    insertion->verdict = Insertion::kUnchecked;
    insertion->error = error;
    return;
  }
  // Past the entry list's last place, which the read went through.
  insertion->verdict =
      line <= summary.lines ? Insertion::kAfterList : Insertion::kPastEnd;
  insertion->lines = summary.lines;
}

}  // namespace

void checkInsertion(ByteSource* source, uint64_t line, Insertion* insertion) {
  checkWith(line, insertion, ByteWindow::kBlockSize,
            [source](PlaceSink* sink, TableSummary* summary, TableError* error,
                     const ReadOptions& options) {
              return readTable(source, sink, summary, error, options);
            });
}

void checkInsertion(int fd, uint64_t size, uint64_t line, Insertion* insertion,
                    const ParallelOptions& parallel, size_t blockSize) {
  checkWith(line, insertion, blockSize,
            [&](PlaceSink* sink, TableSummary* summary, TableError* error,
                const ReadOptions& options) {
              return readTableInParallel(fd, size, sink, summary, error,
                                         options, parallel);
            });
}

}  // namespace add_entry
