#include "reader/insertion_check.h"

#include <string>

namespace add_entry {

namespace {

// Follows the places of the entry list until it knows where the line falls
// and which open line comes next after it; then stops the read.
class InsertionSink : public PlaceSink {
 public:
  InsertionSink(uint64_t line, Insertion* insertion)
      : line_(line), insertion_(insertion) {}

  bool take(const Place& place, std::string* err) override {
    if (!decided_) decide(place);
    if (decided_ && good_) return stop(err);
    if (!decided_) {
      previousHadOpen_ = place.gap.lastOpen != 0;
      if (previousHadOpen_) {
        insertion_->openBefore = place.gap.lastOpen;
        insertion_->beforePlace = place;
      }
      return true;
    }
    // Refused: the first open line after it ends the search.
    const uint64_t after =
        place.gap.holdsProbe ? place.gap.openAfterProbe : place.gap.firstOpen;
    if (after > line_) {
      insertion_->openAfter = after;
      insertion_->afterPlace = place;
      return stop(err);
    }
    return true;
  }

  bool decided() const { return decided_; }

 private:
  void decide(const Place& place) {
    const Gap& gap = place.gap;
    if (gap.holdsProbe) {
      decided_ = true;
      good_ = gap.probeOpen;
      insertion_->verdict =
          good_ ? Insertion::kBetweenEntries : Insertion::kInsideComment;
      if (!good_ && gap.openBeforeProbe != 0) {
        insertion_->openBefore = gap.openBeforeProbe;
        insertion_->beforePlace = place;
      }
      insertion_->subject = place;
      return;
    }
    const uint64_t first = place.header ? 1 : place.firstLine;
    if (line_ < first || line_ > place.lastLine) return;
    decided_ = true;
    insertion_->subject = place;
    insertion_->beforeIsPrevious = previousHadOpen_;
    if (place.header) {
      insertion_->verdict = Insertion::kInHeader;
    } else if (line_ == place.lastLine && !place.hasComma) {
      insertion_->verdict = Insertion::kNoComma;
    } else if (line_ == place.lastLine) {
      insertion_->verdict = Insertion::kSeparatorGoesOn;
    } else {
      insertion_->verdict = Insertion::kInsideEntry;
    }
  }

  // Ends the read: what follows cannot change the verdict.
  static bool stop(std::string* err) {
    *err = "stopped";
    return false;
  }

  const uint64_t line_;
  Insertion* insertion_;
  bool decided_ = false;
  bool good_ = false;
  bool previousHadOpen_ = false;  // The last place taken has an open line.
};

}  // namespace

void checkInsertion(ByteSource* source, uint64_t line, Insertion* insertion) {
  *insertion = Insertion();
  InsertionSink sink(line, insertion);
  ReadOptions probing;
  probing.probeLine = line;
  TableSummary summary;
  TableError error;
  const bool wellFormed = readTable(source, &sink, &summary, &error, probing);
  // The sink stops the read once it has decided, whatever lies further on.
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

}  // namespace add_entry
