#include "dialogue/line_check.h"

#include <memory>
#include <new>

#include "process/signals.h"

namespace add_entry {

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

bool samePlace(const Place& a, const Place& b) {
  return a.header == b.header && a.lastLine == b.lastLine;
}

// "of species S (lines A-B)"
std::string speciesAndLines(const Place& place) {
  return "of species " + place.species + " (lines " + number(place.firstLine) +
         "-" + number(place.lastLine) + ")";
}

std::string entryOf(const Place& place) {
  return "the entry " + speciesAndLines(place);
}

// Where a new entry put after an open line in the gap of `place` goes,
// said of `subject`, the entry the message is about (or nullptr).
std::string whereAfter(const Place& place, const Place* subject,
                       bool isPrevious) {
  if (subject != nullptr && samePlace(place, *subject)) return "after it";
  if (subject != nullptr && isPrevious) return "before it";
  if (place.header) return "before the first entry";
  return "after the entry of species " + place.species;
}

// "; A puts the new entry ... and B ...": the nearest answers on each side.
std::string nearestAnswers(const Insertion& insertion, const Place* subject) {
  std::string text;
  if (insertion.openBefore != 0) {
    text +=
        "; " + number(insertion.openBefore - 1) + " puts the new entry " +
        whereAfter(insertion.beforePlace, subject, insertion.beforeIsPrevious);
  }
  if (insertion.openAfter != 0) {
    text += text.empty() ? "; " + number(insertion.openAfter - 1) +
                               " puts the new entry "
                         : " and " + number(insertion.openAfter - 1) + " ";
    text += whereAfter(insertion.afterPlace, subject, false);
  }
  if (text.empty()) {
    text = "; no line of the table takes a new entry between entries";
  }
  return text;
}

}  // namespace

LineCheck::LineCheck(int fd, uint64_t size, uint64_t line)
    : fd_(fd), size_(size), line_(line) {
  // Without a thread result() reads the table.
  thread_ = startQuietThread([this] { run(); });
}

LineCheck::~LineCheck() {
  if (thread_.joinable()) thread_.join();
}

void LineCheck::run() {
  try {
    // A table that grows meanwhile is not read past a byte more than it
    // had: the splice refuses a changed table anyway.
    PreadSource file(fd_);
    LimitedSource source(&file, size_ + 1);
    checkInsertion(&source, line_, &insertion_);
  } catch (const std::bad_alloc&) {
    failure_ = std::current_exception();
  }
}

const Insertion& LineCheck::result() {
  if (!done_) {
    done_ = true;
    if (thread_.joinable()) {
      thread_.join();
    } else {
      run();
    }
  }
  if (failure_) std::rethrow_exception(failure_);
  return insertion_;
}

void judgeInsertion(const Insertion& insertion, uint32_t n,
                    const std::string& table, std::string* refusal,
                    std::string* warning) {
  const uint64_t line = uint64_t{n} + 1;
  const std::string at = "line " + number(line);
  const Place& subject = insertion.subject;
  switch (insertion.verdict) {
    case Insertion::kBetweenEntries:
      return;
    case Insertion::kUnchecked: {
      const TableError& error = insertion.error;
      if (error.noEntryList) {
        *warning = "no entry list was found in " + table;
      } else if (error.inText) {
        *warning = table + ":" + number(error.line) + ":" +
                   number(error.column) + ": " + error.message;
      } else {
        *warning = "cannot read " + table + ": " + error.message;
      }
      *warning += ", so where the new entry goes was not checked";
      return;
    }
    case Insertion::kInHeader:
      *refusal = line == subject.lastLine
                     ? at + " goes on after the '[' that opens the entry list"
                     : at + " is in the table's header, before the entry list";
      *refusal += nearestAnswers(insertion, nullptr);
      return;
    case Insertion::kInsideEntry:
      *refusal = at + " is inside " + entryOf(subject) +
                 nearestAnswers(insertion, &subject);
      return;
    case Insertion::kInsideComment:
      *refusal = at + " is inside a comment between entries" +
                 nearestAnswers(insertion, nullptr);
      return;
    case Insertion::kSeparatorGoesOn:
      *refusal = at + " goes on after the ',' that ends " + entryOf(subject) +
                 nearestAnswers(insertion, &subject);
      return;
    case Insertion::kNoComma:
      *refusal = at + " ends the last entry, " + speciesAndLines(subject) +
                 ", which has no ',' after it: add a ','" +
                 (subject.closeLineEnds ? "" : " and a line break") +
                 " after the '}' on line " + number(subject.lastLine) +
                 " first, then answer " + number(n) +
                 nearestAnswers(insertion, &subject);
      return;
    case Insertion::kAfterList:
      *refusal =
          at + " is after the entry list" + nearestAnswers(insertion, nullptr);
      return;
    case Insertion::kPastEnd:
      // A table the reader takes has a line at least.
      *refusal = "line number " + number(n) + " is past the end of " + table +
                 ", which has " + number(insertion.lines) +
                 (insertion.lines == 1 ? " line" : " lines") +
                 nearestAnswers(insertion, nullptr);
      return;
  }
}

}  // namespace add_entry
