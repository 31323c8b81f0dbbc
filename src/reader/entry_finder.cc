/*
 * Finds the entry list while the grammar reads a table, and turns its elements into places for the
 * sink. contextIn passes roles and owners down to nested values, takeMember gathers facts into the
 * open candidate, and takeElement judges that candidate once it closes. A place is then filled by
 * startPlace and completed by commaRead and gapRead, or by listEndRead. candidates_ and openGaps_
 * are stacks that follow the nesting, so opens and closes must pair up. Keys and values come from
 * the lexer's current text, so keyRead and takeMember must run before it reads on.
 */
#include "reader/entry_finder.h"

#include <algorithm>
#include <string_view>

namespace add_entry {

namespace {

// Switches on the length first, so a key is compared with two names at most: "Form" and "Name"
// share length 4.
Key keyOf(const TokenText& text) {
  switch (text.size()) {
    case 4:
      return text == "Form"   ? Key::kForm
             : text == "Name" ? Key::kName
                              : Key::kOther;
    case 5:
      return text == "Shiny" ? Key::kShiny : Key::kOther;
    case 6:
      return text == "Gender" ? Key::kGender : Key::kOther;
    case 7:
      return text == "Species" ? Key::kSpecies : Key::kOther;
    case 8:
      return text == "Metadata" ? Key::kMetadata : Key::kOther;
    case 10:
      return text == "Animations" ? Key::kAnimations : Key::kOther;
    default:
      return Key::kOther;
  }
}

}  // namespace

// The slot may still hold an earlier element's facts, so a field added to the struct must be reset
// here too.
void EntryCandidate::reset(uint64_t at) {
  line = at;
  hasSpecies = hasAnimations = hasCamp = female = shiny = hasInner = false;
  species.clear();
  form.clear();
  innerLine = innerColumn = 0;
  innerSpecies.clear();
}

EntryFinder::EntryFinder(Lexer* lexer, PlaceSink* sink, ReadEnd* readEnd,
                         GapObserver* gaps)
    : lexer_(lexer), sink_(sink), readEnd_(readEnd), gapObserver_(gaps) {}

void EntryFinder::clear() {
  candidateCount_ = 0;
  openGaps_.clear();
  entries_ = 0;
  entryListLine_ = 0;
}

Context contextIn(const Frame& frame) {
  Context context;
  // A list is no candidate itself, so its elements keep the list's own enclosing candidate. A role
  // passes down from an Animations list alone: the elements of a list given as Metadata are plain.
  if (frame.isList) {
    if (frame.role == Role::kAnimations) {
      context.role = Role::kAnimation;
      context.owner = frame.owner;
    }
    context.enclosing = frame.enclosing;
    context.isElement = true;
    return context;
  }
  // A candidate encloses its members; any other object passes on the one around it. Inside the
  // Metadata object of candidate 1, which has no candidate number itself, enclosing is thus still
  // 1.
  context.enclosing = frame.candidate != 0 ? frame.candidate : frame.enclosing;
  if (frame.candidate != 0 && frame.key == Key::kMetadata) {
    context.role = Role::kMetadata;
    context.owner = frame.candidate;
  } else if (frame.candidate != 0 && frame.key == Key::kAnimations) {
    context.role = Role::kAnimations;
    context.owner = frame.candidate;
  }
  context.wantText =
      frame.role == Role::kMetadata ||
      (frame.role == Role::kAnimation && frame.key == Key::kName);
  return context;
}

void EntryFinder::openObject(Frame* object, const Token& brace,
                             const Context& context) {
  object->role = context.role;
  object->owner = context.owner;
  object->enclosing = context.enclosing;
  if (context.isElement) {
    // Growing the vector may move the candidates, which is why frames hold numbers and not
    // pointers. The count after the increment is the number: the first candidate sits at index 0
    // and is number 1.
    if (candidateCount_ == candidates_.size()) candidates_.emplace_back();
    candidates_[candidateCount_++].reset(brace.line);
    object->candidate = candidateCount_;
  }
}

void EntryFinder::openList(Frame* list, const Token& bracket,
                           const Context& context) {
  list->role = context.role;
  list->owner = context.owner;
  list->enclosing = context.enclosing;
  list->line = list->placeLine = bracket.line;
  // An entry list lies inside no list element: entries further in are
  // inside another entry, or inside an element that should be one.
  list->mayHoldEntries = context.enclosing == 0;
  if (!list->mayHoldEntries) return;
  // Lists directly inside lists can each be open here, so the gaps form a stack. Without an
  // observer no runs are collected, as nobody would be told of them.
  ListGap& open = openGaps_.emplace_back();
  lexer_->trackGap(&open.gap, gapObserver_ != nullptr ? &open : nullptr);
}

void EntryFinder::closeList(const Frame& list) {
  // Tests the same flag that made openList or startChunk push, so the gap on top is this list's
  // own.
  if (list.mayHoldEntries) openGaps_.pop_back();
}

void EntryFinder::keyRead(Frame* object) {
  // Only entries and their parts have keys worth looking at.
  object->key = object->candidate != 0 || object->role != Role::kPlain
                    ? keyOf(lexer_->text())
                    : Key::kOther;
}

void EntryCandidate::takeMetadata(Key key, const Value& value,
                                  const TokenText& text,
                                  const NumberValue& number) {
  // Each case sets its field whatever the value's kind: a Species string read after Species: 25
  // would clear both hasSpecies and species.
  switch (key) {
    case Key::kSpecies:
      hasSpecies = value.kind == Value::kNumber;
      species = hasSpecies ? text.shown() : "";
      break;
    case Key::kGender:
      female = value.kind == Value::kString && text == "Female";
      break;
    case Key::kShiny:
      shiny = value.kind == Value::kTrue;
      break;
    case Key::kForm:
      // numberWord is tested first because `number` does not belong to such a value. A Form of 0
      // gives an empty form, while 2 or NaN keeps its text.
      form =
          value.kind == Value::kNumber && (value.numberWord || !number.isZero())
              ? text.shown()
              : "";
      break;
    default:
      break;
  }
}

void EntryFinder::takeMember(Frame* object, const Value& value) {
  // Values are stored by the owner's number, since the Metadata object is a frame of its own and
  // not the candidate. The kind is checked before the text is used: after an object or a list, the
  // lexer's text is not the member's value.
  if (object->role == Role::kMetadata) {
    candidates_[object->owner - 1].takeMetadata(
        object->key, value, lexer_->text(), lexer_->number());
  } else if (object->role == Role::kAnimation && object->key == Key::kName) {
    object->isCamp = value.kind == Value::kString && lexer_->text() == "camp";
  } else if (object->candidate != 0 && object->key == Key::kAnimations) {
    // Only a list counts as the entry's animations.
    candidates_[object->candidate - 1].hasAnimations =
        value.kind == Value::kList;
  }
}

bool EntryFinder::takeElement(Frame* list, const Value& value) {
  if (list->role == Role::kAnimations && value.isCamp) {
    candidates_[list->owner - 1].hasCamp = true;
  }
  const EntryCandidate* element =
      value.candidate != 0 ? &candidates_[value.candidate - 1] : nullptr;
  // Known only now that the object has closed, as Metadata may come after any other member.
  const bool isEntry = element != nullptr && element->hasSpecies;
  // Most elements hold no entry, or are entries of the entry list.
  if (element != nullptr &&
      (element->hasInner || (isEntry && list->enclosing != 0)) &&
      !checkNesting(list, *element, value, isEntry)) {
    return false;
  }
  if (isEntry && list->mayHoldEntries && !list->isEntryList &&
      !becomeEntryList(list)) {
    return false;
  }
  // Noted in every list, since a later element may make it the entry list: in [1, {Metadata:
  // {Species: 5}}] the fault arises at the second element but points at the 1.
  if (!isEntry && !list->sawOther) {
    list->sawOther = true;
    list->otherLine = list->elementLine;
    list->otherColumn = list->elementColumn;
  }
  if (list->isEntryList && list->sawOther) {
    return readEnd_->fault(list->otherLine, list->otherColumn,
                           "an entry (an object with a Metadata object that "
                           "has a numeric Species)",
                           "a list element that is not one in the entry list");
  }
  // The element is not null here: in an entry list, anything but an entry has set sawOther and
  // ended the read above.
  if (list->isEntryList) startPlace(*list, *element);
  // Candidates close in the reverse order of opening, so this one is the last. It is dropped only
  // after startPlace has copied from it.
  if (element != nullptr) --candidateCount_;
  return true;
}

bool EntryFinder::checkNesting(Frame* list, const EntryCandidate& element,
                               const Value& value, bool isEntry) {
  // An inner entry is reported when the object around it closes, as only then is it known whether
  // that is an entry too. In [{a: [{Metadata: {Species: 7}}], Metadata: {Species: 3}}] the entry
  // of species 7 marks candidate 1, which closes as species 3 and is refused, with the fault at
  // the start of 7.
  if (element.hasInner) {
    const std::string inner =
        "the entry of species " + element.innerSpecies + " inside ";
    if (isEntry) {
      return readEnd_->fault(element.innerLine, element.innerColumn,
                             "no entry inside another entry",
                             inner + "the entry of species " + element.species +
                                 " (lines " + std::to_string(element.line) +
                                 "-" + std::to_string(value.closeLine) + ")");
    }
    if (list->enclosing == 0) {
      return readEnd_->fault(element.innerLine, element.innerColumn,
                             "entries only as elements of the entry list",
                             inner + "the list element at line " +
                                 std::to_string(element.line) +
                                 ", which is not an entry");
    }
  }
  // An entry, or an element holding one, inside another list element
  // tells that element.
  if (list->enclosing == 0) return true;
  EntryCandidate& outer = candidates_[list->enclosing - 1];
  // Keeps the first entry found, so the fault names the earliest one.
  if (outer.hasInner) return true;
  outer.hasInner = true;
  if (isEntry) {
    outer.innerLine = list->elementLine;
    outer.innerColumn = list->elementColumn;
    outer.innerSpecies = element.species;
  } else {
    // The element is no entry but holds one, so that entry's position moves one level out, until
    // an entry or an element of an outermost list is reached.
    outer.innerLine = element.innerLine;
    outer.innerColumn = element.innerColumn;
    outer.innerSpecies = element.innerSpecies;
  }
  return true;
}

bool EntryFinder::becomeEntryList(Frame* list) {
  // Lines count from 1, so 0 means that no entry list has been found yet.
  if (entryListLine_ != 0) {
    return readEnd_->fault(list->elementLine, list->elementColumn,
                           "every entry in the entry list that starts at "
                           "line " +
                               std::to_string(entryListLine_),
                           "an entry in another list");
  }
  list->isEntryList = true;
  entryListLine_ = list->line;
  Place header;
  header.header = true;
  header.firstLine = 1;
  header.lastLine = list->line;
  // Lists inside this one have closed and popped theirs, so the top gap is the one after this
  // list's '['.
  const ListGap& open = openGaps_.back();
  header.gap = open.gap;
  header.gap.startLine = list->line;
  header.gap.endLine = list->elementLine;
  // The runs held back since the '[' are told before the header is handed over: an observer takes
  // open lines as those of the place to come.
  if (gapObserver_ != nullptr) {
    for (const OpenRun& run : open.runs) {
      gapObserver_->openLines(run.first, run.last);
    }
  }
  return hand(header);
}

void EntryFinder::startPlace(const Frame& list, const EntryCandidate& entry) {
  ++entries_;
  // Clears the previous place's gap and separator facts before the lexer tracks a new gap in it.
  place_ = Place();
  place_.number = entries_;
  place_.firstLine = std::min(list.placeLine + 1, list.elementLine);
  place_.openLine = list.elementLine;
  place_.species = entry.species;
  place_.form = entry.form;
  place_.female = entry.female;
  place_.shiny = entry.shiny;
  // Set when there is an Animations list in which no element is named "camp"; an entry without the
  // list does not count.
  place_.lgpe = entry.hasAnimations && !entry.hasCamp;
}

// The place cannot be handed over yet: its gap ends at the next token, which gapRead brings.
void EntryFinder::commaRead(const Frame& list, uint64_t closeLine,
                            const Token& comma) {
  if (!list.isEntryList) return;
  place_.closeLine = closeLine;
  place_.lastLine = comma.line;
  place_.gap.startLine = comma.line;
  lexer_->trackGap(&place_.gap, gapObserver_);
}

bool EntryFinder::gapRead(Frame* list, const Token& comma, const Token& next) {
  if (list->isEntryList) {
    place_.gap.endLine = next.line;
    if (!hand(place_)) return false;
  }
  list->placeLine = comma.line;
  return true;
}

bool EntryFinder::listEndRead(const Frame& list, uint64_t closeLine,
                              const Token& bracket) {
  if (!list.isEntryList) return true;
  // With no ',' there is no gap to wait for, so the place ends on its closing line and goes out at
  // once, its gap left as startPlace made it.
  place_.closeLine = closeLine;
  place_.lastLine = closeLine;
  place_.hasComma = false;
  place_.closeLineEnds = bracket.lineEnded;
  return hand(place_);
}

// Sets up the frame as if the '[' had been read. As isEntryList is already true, takeElement does
// not call becomeEntryList for this list, and the chunk yields no header.
void EntryFinder::startChunk(Frame* list, const ElementStart& start,
                             const Token& first) {
  list->isList = true;
  list->mayHoldEntries = list->isEntryList = true;
  list->line = list->placeLine = 0;
  list->elementLine = first.line;
  list->elementColumn = first.column;
  // Matches the pop in closeList, as mayHoldEntries is set.
  openGaps_.emplace_back();
  entryListLine_ = start.line;
}

bool EntryFinder::takeChunk(Frame* list, ChunkReading* chunk, uint64_t shift) {
  auto moved = [shift](uint64_t line) { return line == 0 ? 0 : line + shift; };
  for (size_t i = 0; i < chunk->places.size(); ++i) {
    Place& place = chunk->places[i];
    // entries_ grows only after the loop, so every place is moved by the same base: after 10
    // entries, numbers 1 to 3 become 11 to 13.
    place.number += entries_;
    place.firstLine = moved(place.firstLine);
    // The chunk did not see the separator before its first element and counted from placeLine 0;
    // the list knows that line.
    if (i == 0)
      place.firstLine = std::min(list->placeLine + 1, place.firstLine);
    place.lastLine = moved(place.lastLine);
    place.openLine = moved(place.openLine);
    place.closeLine = moved(place.closeLine);
    place.gap.firstOpen = moved(place.gap.firstOpen);
    place.gap.lastOpen = moved(place.gap.lastOpen);
    place.gap.startLine = moved(place.gap.startLine);
    place.gap.endLine = moved(place.gap.endLine);
    if (gapObserver_ != nullptr) {
      // runsEnd holds running totals: with {2, 2, 5}, place 0 has runs 0 and 1, place 1 has none,
      // and place 2 has runs 2 to 4.
      for (size_t run = i == 0 ? 0 : chunk->runsEnd[i - 1];
           run < chunk->runsEnd[i]; ++run) {
        gapObserver_->openLines(moved(chunk->runs[run].first),
                                moved(chunk->runs[run].last));
      }
    }
    if (!hand(place)) return false;
    // The next place, from this chunk or a later one, is measured from here.
    list->placeLine = place.lastLine;
  }
  entries_ += chunk->places.size();
  return true;
}

bool EntryFinder::hand(const Place& place) {
  std::string reason;
  // Both ways of stopping go through readEnd_, but only kFailed passes on the sink's reason.
  switch (sink_->take(place, &reason)) {
    case Take::kGoOn:
      return true;
    case Take::kEnough:
      return readEnd_->finish();
    case Take::kFailed:
      break;
  }
  return readEnd_->fail(reason);
}

}  // namespace add_entry
