#include "dialogue/line_check.h"

#include <string.h>

#include "process/files.h"
#include "reader/byte_window.h"
#include "reader/place_words.h"
#include "reader/table_reader.h"
#include "table/messages.h"

namespace add_entry {

namespace {

std::string number(uint64_t n) { return std::to_string(n); }

std::string answer(uint64_t line) { return "answer " + number(line - 1); }

// "last entry (species 133, LGPE, lines 123-140)"
std::string lastEntryOf(const Place& place) {
  return "last entry (" + speciesOf(place) + ", " +
         linesOf(place.openLine, place.closeLine) + ")";
}

// Where a new entry put after an open line in the gap of `place` goes,
// said of `subject`, the entry the message is about (or nullptr).
std::string whereAfter(const Place& place, const Place* subject,
                       bool isPrevious) {
  if (subject != nullptr && place.number == subject->number) {
    return "after that entry";
  }
  if (subject != nullptr && isPrevious) return "before that entry";
  if (place.header) return "before the first entry";
  return "after " + entryOf(place);
}

// "; answer A puts it ... and B ...": the nearest good answers on each
// side, with where each puts the new entry, called `it` in the text.
std::string nearestAnswers(const Insertion& insertion, const Place* subject,
                           const char* it = "it") {
  std::string text;
  if (insertion.openBefore != 0) {
    text +=
        "; " + answer(insertion.openBefore) + " puts " + it + " " +
        whereAfter(insertion.beforePlace, subject, insertion.beforeIsPrevious);
  }
  if (insertion.openBefore != 0 && insertion.openAfter != 0 &&
      insertion.beforePlace.number == insertion.afterPlace.number) {
    // Both sides of a comment in one gap.
    return "; " + answer(insertion.openBefore) + " or " +
           number(insertion.openAfter - 1) + " puts " + it + " " +
           whereAfter(insertion.afterPlace, subject, false);
  }
  if (insertion.openAfter != 0) {
    text += text.empty() ? "; " + answer(insertion.openAfter) + " puts " + it
                         : " and " + number(insertion.openAfter - 1);
    text += " " + whereAfter(insertion.afterPlace, subject, false);
  }
  if (text.empty()) {
    text = "; no answer puts the new entry between entries";
  }
  return text;
}

// Where a line counts as near the start; a check of such a line reads
// about that much, and reads it in blocks of that size.
constexpr size_t kNear = size_t{16} << 10;

// checkLine(), its read in order reading blocks of `blockSize` bytes, and
// the workers started once it is `startAfter` bytes into the table.
Insertion checkInBlocks(int fd, uint64_t size, uint64_t line, size_t blockSize,
                        uint64_t startAfter) {
  // A table that grows meanwhile is not read past a byte more than it
  // had: the splice refuses a changed table anyway.
  ParallelOptions parallel;
  parallel.startAfter = startAfter;
  // Fewer workers than entry-lines takes: the copy's buffer and threads
  // share the 8 MiB, and 8 workers still read far ahead of the copy.
  parallel.mostWorkers = 8;
  Insertion insertion;
  checkInsertion(fd, size, line, &insertion, parallel, blockSize);
  return insertion;
}

}  // namespace

Insertion checkLine(int fd, uint64_t size, uint64_t line) {
  // The blocks a chunk's reader reads, 64 KiB, rather than the usual
  // 256 KiB: the read in order takes most of the table from the workers,
  // and its buffer is made on the way to the verdict, where a smaller one
  // is made sooner. The line lies past the table's first 16 KiB, so the
  // workers start at once. The head is copied on another thread meanwhile,
  // mostly in the kernel: the check takes no worker fewer for it, which
  // measured slower (docs/benchmarks.md, "Why the code is as it is").
  return checkInBlocks(fd, size, line, kChunkBlockSize, 0);
}

Insertion checkLineNearStart(int fd, uint64_t size, uint64_t line) {
  // The buffer for the usual blocks, of 256 KiB, would take most of the
  // time of a check of a line near the start in a process just started:
  // blocks of 16 KiB here. An answer in the table's first 32 KiB is
  // checked before any worker is started, and costs none; past them the
  // workers read on as before.
  return checkInBlocks(fd, size, line, kNear, uint64_t{32} << 10);
}

bool lineNearStart(int fd, uint64_t line) {
  char start[kNear];
  const ssize_t got = preadRetrying(fd, start, kNear, 0);
  // Unread, it is not known to be near: the check says why.
  if (got <= 0) return false;
  const char* p = start;
  const char* const end = start + got;
  for (uint64_t left = line; left > 0; --left) {
    p = static_cast<const char*>(memchr(p, '\n', static_cast<size_t>(end - p)));
    if (p == nullptr) return false;
    ++p;
  }
  return true;
}

namespace {

// Why the place of an answer could not be checked.
std::string uncheckedWhy(const TableError& error, const std::string& table) {
  if (error.noEntryList) return "no entry list was found in " + table;
  if (error.inText) {
    return table + ":" + number(error.line) + ":" + number(error.column) +
           ": " + error.message;
  }
  return "cannot read " + table + ": " + error.message;
}

// Where an answer that lands in the header would put the new entry.
std::string inHeader(const Insertion& insertion, uint64_t line) {
  if (line != insertion.subject.lastLine) {
    return "in the table's header, before the entry list";
  }
  return "inside line " + number(line) +
         ", which goes on after the '[' that opens the entry list: break the "
         "line after the '[' to put it first";
}

// Where an answer past the entry list would put the new entry, and what
// to do where its last entry has no ',' after it.
std::string afterList(const Insertion& insertion) {
  const Place& last = insertion.lastPlace;
  if (last.hasComma) return "after the entry list";
  return "after the entry list, whose " + lastEntryOf(last) +
         " has no ',' after it: " + commaAdvice(last, "its") + " first, then " +
         answer(last.lastLine) + " to put it after that entry";
}

// Why answer `n` would break the table, for any verdict but
// kBetweenEntries and kUnchecked.
std::string refusalOf(const Insertion& insertion, uint32_t n,
                      const std::string& table) {
  const uint64_t line = uint64_t{n} + 1;
  const std::string would = "answer " + number(n) + " would put the new entry ";
  const Place& subject = insertion.subject;
  switch (insertion.verdict) {
    case Insertion::kInHeader:
      return would + inHeader(insertion, line) +
             nearestAnswers(insertion, nullptr);
    case Insertion::kInsideEntry:
      return would + "inside " + entryOf(subject) +
             nearestAnswers(insertion, &subject);
    case Insertion::kInsideComment:
      return would + "inside a comment between entries" +
             nearestAnswers(insertion, nullptr);
    case Insertion::kSeparatorGoesOn:
      return would + "inside line " + number(line) +
             ", which goes on after the ',' that ends " + entryOf(subject) +
             ": break the line after that ',' to put it after that entry" +
             nearestAnswers(insertion, &subject);
    case Insertion::kNoComma:
      return would + "after the " + lastEntryOf(subject) +
             ", which has no ',' after it: " + commaAdvice(subject, "its") +
             " first, then answer " + number(n) + " again" +
             nearestAnswers(insertion, &subject);
    case Insertion::kAfterList:
      return would + afterList(insertion) + nearestAnswers(insertion, nullptr);
    case Insertion::kPastEnd:
      // A table the reader takes has a line at least.
      return "answer " + number(n) + " is past the end of " + table + " " +
             answersOfLines(insertion.lines) +
             nearestAnswers(insertion, nullptr, "the new entry");
    case Insertion::kBetweenEntries:
    case Insertion::kUnchecked:
      break;
  }
  return "";
}

}  // namespace

void judgeInsertion(const Insertion& insertion, uint32_t n,
                    const std::string& table, std::string* refusal,
                    std::string* warning) {
  if (insertion.verdict == Insertion::kBetweenEntries) return;
  if (insertion.verdict == Insertion::kUnchecked) {
    *warning = uncheckedWhy(insertion.error, table) +
               ", so where the new entry goes was not checked";
    return;
  }
  *refusal = refusalOf(insertion, n, table);
}

}  // namespace add_entry
