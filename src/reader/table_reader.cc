#include "reader/table_reader.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/key_set.h"
#include "reader/lexer.h"

namespace add_entry {

namespace {

// The keys the reader looks for.
enum class Key : uint8_t {
  kOther,
  kMetadata,
  kAnimations,
  kSpecies,
  kGender,
  kShiny,
  kForm,
  kName
};

Key keyOf(const TokenText& text) {
  const std::string_view key = text.kept();
  switch (text.size()) {
    case 4:
      return key == "Form"   ? Key::kForm
             : key == "Name" ? Key::kName
                             : Key::kOther;
    case 5:
      return key == "Shiny" ? Key::kShiny : Key::kOther;
    case 6:
      return key == "Gender" ? Key::kGender : Key::kOther;
    case 7:
      return key == "Species" ? Key::kSpecies : Key::kOther;
    case 8:
      return key == "Metadata" ? Key::kMetadata : Key::kOther;
    case 10:
      return key == "Animations" ? Key::kAnimations : Key::kOther;
    default:
      return Key::kOther;
  }
}

// What a value is to the object or list around it.
enum class Role : uint8_t {
  kPlain,
  kMetadata,    // The Metadata of `owner`.
  kAnimations,  // The Animations of `owner`.
  kAnimation,   // An element of that list.
};

// An object that is an element of a list: an entry, if it turns out to have
// a Metadata object with a numeric Species.
struct Candidate {
  uint64_t line = 0;
  bool hasSpecies = false;
  bool hasAnimations = false;  // An Animations list.
  bool hasCamp = false;        // An element of it named "camp".
  std::string species;
  std::string form;  // Empty unless the Form is a number other than 0.
  bool female = false;
  bool shiny = false;
  // The first entry found inside this object, if any.
  bool hasInner = false;
  uint64_t innerLine = 0;
  uint64_t innerColumn = 0;
  std::string innerSpecies;

  // Starts over as the candidate that opens at `at`, keeping the strings'
  // room: candidates come and go at every list element.
  void reset(uint64_t at) {
    line = at;
    hasSpecies = hasAnimations = hasCamp = female = shiny = hasInner = false;
    species.clear();
    form.clear();
    innerLine = innerColumn = 0;
    innerSpecies.clear();
  }
};

// Where a value is read: its role, and the candidates (1 + their index in
// Reader::candidates_, 0 for none) it belongs to.
struct Context {
  Role role = Role::kPlain;
  uint32_t owner = 0;
  // The innermost candidate the value is inside of.
  uint32_t enclosing = 0;
  bool isElement = false;  // An element of a list.
  bool wantText = false;   // A string's text is wanted.
};

// An object or a list being read.
struct Frame {
  bool isList = false;
  Role role = Role::kPlain;
  uint32_t owner = 0;
  uint32_t enclosing = 0;
  uint64_t line = 0;  // A list's: where it opens.

  // An object.
  uint32_t candidate = 0;  // Set for a list element.
  Key key = Key::kOther;   // The key of the member being read.
  bool isCamp = false;     // An animation named "camp".
  KeySet::Object keys;

  // A list.
  bool mayHoldEntries = false;  // It lies inside no candidate.
  bool isEntryList = false;
  bool sawOther = false;  // An element that is not an entry.
  uint64_t otherLine = 0;
  uint64_t otherColumn = 0;
  uint64_t elementLine = 0;  // Where the element being read starts.
  uint64_t elementColumn = 0;
  uint64_t placeLine = 0;  // The last line of the place before it.
};

// A value just read.
struct Value {
  enum Kind { kOther, kString, kNumber, kTrue, kObject, kList } kind = kOther;
  // A number written as a word, Infinity or NaN: never zero, and not the
  // lexer's last number.
  bool numberWord = false;
  uint32_t candidate = 0;  // A list element's, still in candidates_.
  bool isCamp = false;
  uint64_t closeLine = 0;  // The line of an object's '}'.
};

class Reader {
 public:
  Reader(ByteSource* source, PlaceSink* sink, TableError* error,
         const ReadOptions& options, size_t blockSize = ByteWindow::kBlockSize)
      : readEnd_(error),
        lexer_(source, &readEnd_, blockSize),
        sink_(sink),
        error_(error),
        gapObserver_(options.gaps) {}

  bool read(TableSummary* summary);
  // A read of a chunk: see readChunk().
  bool readChunk(const ElementStart& start, uint64_t stopAt,
                 ChunkReading* reading);
  // Lets the read take over what chunk reads found, from `join`, going on
  // in `source` after each.
  void joinWith(ChunkJoin* join, PreadSource* source) {
    join_ = join;
    seekable_ = source;
  }

 private:
  // Reads the value that starts with `token`, in `outer`. Lists and
  // objects are kept on stack_ rather than on the call stack, so that any
  // nesting costs a few bytes a level; returns when the value is read,
  // with *value set.
  bool readValue(Token token, const Context& outer, Value* value);
  void openObject(const Token& token, const Context& context);
  void openList(const Token& token, const Context& context);
  // Reads the next key or the object's '}', after its '{' or a ','.
  bool readKey(const Token& token, bool* closed, Value* value);
  bool takeMember(Frame* object, const Value& value);
  // Takes an element of `list`: its place, if it is an entry of the entry
  // list, and what it says of the lists and entries around it.
  bool takeElement(Frame* list, const Value& value);
  // Refuses an entry inside another, or inside an element of the entry
  // list, and tells the list element around `list`, if any, of an entry in
  // `element`.
  bool checkNesting(Frame* list, const Candidate& element, const Value& value,
                    bool isEntry);
  // The first entry found: `list` is the entry list, unless another is.
  // Hands over the header's place.
  bool becomeEntryList(Frame* list);
  // The place of `entry`, the element of the entry list just read.
  void startPlace(const Frame& list, const Candidate& entry);
  // After an element whose '}', if any, is on line `closeLine`: reads the
  // ',' or ']' and what follows a ','.
  bool readSeparator(Frame* list, uint64_t closeLine, bool* closed, Token* next,
                     Value* value);
  void closeObject(const Token& token, Value* value);
  void closeList(Value* value);
  bool scalar(const Token& token, Value* value);
  // Notes the key just read, `token`, as one of `object`'s; refuses a key
  // the object has already.
  bool noteKey(Frame* object, const Token& token);
  Context contextIn(const Frame& frame) const;
  bool hand(const Place& place);
  // A fault of the text at `token`: "expected EXPECTED, found" the token.
  bool fault(const Token& token, const std::string& expected) {
    return readEnd_.fault(token.line, token.column, expected,
                          lexer_.describe(token));
  }
  // After a place of the entry list, with `next` the token that starts the
  // element after it: hands over the places of every chunk read that
  // started there in turn, and goes on after them, with `next` the token
  // after the last.
  bool joinChunks(Frame* list, Token* next);

  ReadEnd readEnd_;
  Lexer lexer_;
  PlaceSink* sink_;
  TableError* error_;
  std::vector<Frame> stack_;
  // The open candidates are the first candidateCount_; the others are kept
  // to be reused.
  std::vector<Candidate> candidates_;
  uint32_t candidateCount_ = 0;
  // The gap after the '[' of each open list that may hold entries, and,
  // for the observer, its open lines: they are told only if the list
  // turns out to be the entry list.
  struct OpenGap : GapObserver {
    void openLines(uint64_t first, uint64_t last) override {
      runs.push_back({first, last});
    }
    Gap gap;
    std::vector<OpenRun> runs;
  };
  std::vector<OpenGap> openGaps_;
  GapObserver* gapObserver_;
  KeySet keys_;
  Place place_;  // The entry list's place being read.
  uint64_t entries_ = 0;
  uint64_t entryListLine_ = 0;  // The line of the entry list's '['.
  // A read that takes over chunk reads.
  ChunkJoin* join_ = nullptr;
  PreadSource* seekable_ = nullptr;
  // A chunk's read: where it stops, and what it found.
  uint64_t stopAt_ = 0;
  ChunkReading* chunk_ = nullptr;
};

bool Reader::noteKey(Frame* object, const Token& token) {
  const TokenText& text = lexer_.text();
  const KeySet::Key* earlier =
      keys_.add(&object->keys, text, token.line, token.column);
  if (earlier == nullptr) return true;
  return readEnd_.fault(token.line, token.column, "each key once in an object",
                        "\"" + text.shown() + "\" again, first at " +
                            std::to_string(earlier->line) + ":" +
                            std::to_string(earlier->column));
}

Context Reader::contextIn(const Frame& frame) const {
  Context context;
  if (frame.isList) {
    if (frame.role == Role::kAnimations) {
      context.role = Role::kAnimation;
      context.owner = frame.owner;
    }
    context.enclosing = frame.enclosing;
    context.isElement = true;
    return context;
  }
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

bool Reader::scalar(const Token& token, Value* value) {
  *value = Value();
  switch (token.kind) {
    case Token::kString:
      value->kind = Value::kString;
      return true;
    case Token::kNumber:
      value->kind = Value::kNumber;
      return true;
    case Token::kWord: {
      const TokenText& word = lexer_.text();
      if (!token.escaped) {
        if (word == "true") {
          value->kind = Value::kTrue;
          return true;
        }
        if (word == "Infinity" || word == "NaN") {
          value->kind = Value::kNumber;
          value->numberWord = true;
          return true;
        }
        if (word == "false" || word == "null") return true;
      }
      return fault(token, "a value");
    }
    case Token::kFault:
      return false;
    default:
      return fault(token, "a value");
  }
}

void Reader::openObject(const Token& token, const Context& context) {
  // Frames are written in place, not copied in (see noteKey).
  Frame& frame = stack_.emplace_back();
  frame.role = context.role;
  frame.owner = context.owner;
  frame.enclosing = context.enclosing;
  frame.keys = keys_.open();
  if (context.isElement) {
    if (candidateCount_ == candidates_.size()) candidates_.emplace_back();
    candidates_[candidateCount_++].reset(token.line);
    frame.candidate = candidateCount_;
  }
}

void Reader::openList(const Token& token, const Context& context) {
  Frame& frame = stack_.emplace_back();
  frame.isList = true;
  frame.role = context.role;
  frame.owner = context.owner;
  frame.enclosing = context.enclosing;
  frame.line = frame.placeLine = token.line;
  // An entry list lies inside no list element: entries further in are
  // inside another entry, or inside an element that should be one.
  frame.mayHoldEntries = context.enclosing == 0;
  if (frame.mayHoldEntries) openGaps_.emplace_back();
}

void Reader::closeObject(const Token& token, Value* value) {
  Frame& object = stack_.back();
  *value = Value();
  value->kind = Value::kObject;
  value->closeLine = token.line;
  value->isCamp = object.isCamp;
  value->candidate = object.candidate;
  keys_.close(object.keys);
  stack_.pop_back();
}

void Reader::closeList(Value* value) {
  if (stack_.back().mayHoldEntries) openGaps_.pop_back();
  stack_.pop_back();
  *value = Value();
  value->kind = Value::kList;
}

bool Reader::readKey(const Token& token, bool* closed, Value* value) {
  Frame& object = stack_.back();
  if (token.kind == Token::kEndObject) {
    closeObject(token, value);
    *closed = true;
    return true;
  }
  *closed = false;
  if (token.kind == Token::kFault) return false;
  if (token.kind != Token::kString && token.kind != Token::kWord) {
    return fault(token, "a key or '}'");
  }
  if (!noteKey(&object, token)) return false;
  // Only entries and their parts have keys worth looking at.
  object.key = object.candidate != 0 || object.role != Role::kPlain
                   ? keyOf(lexer_.text())
                   : Key::kOther;
  Token colon;
  lexer_.next(false, &colon);
  if (colon.kind != Token::kColon) {
    return fault(colon, "':' after the key");
  }
  return true;
}

bool Reader::takeMember(Frame* object, const Value& value) {
  if (object->role == Role::kMetadata) {
    Candidate& owner = candidates_[object->owner - 1];
    const TokenText& text = lexer_.text();
    switch (object->key) {
      case Key::kSpecies:
        owner.hasSpecies = value.kind == Value::kNumber;
        owner.species = owner.hasSpecies ? text.shown() : "";
        break;
      case Key::kGender:
        owner.female = value.kind == Value::kString && text == "Female";
        break;
      case Key::kShiny:
        owner.shiny = value.kind == Value::kTrue;
        break;
      case Key::kForm:
        owner.form = value.kind == Value::kNumber &&
                             (value.numberWord || !lexer_.number().isZero())
                         ? text.shown()
                         : "";
        break;
      default:
        break;
    }
  } else if (object->role == Role::kAnimation && object->key == Key::kName) {
    object->isCamp = value.kind == Value::kString && lexer_.text() == "camp";
  } else if (object->candidate != 0 && object->key == Key::kAnimations) {
    // Only a list counts as the entry's animations.
    candidates_[object->candidate - 1].hasAnimations =
        value.kind == Value::kList;
  }
  return true;
}

bool Reader::takeElement(Frame* list, const Value& value) {
  if (list->role == Role::kAnimations && value.isCamp) {
    candidates_[list->owner - 1].hasCamp = true;
  }
  const Candidate* element =
      value.candidate != 0 ? &candidates_[value.candidate - 1] : nullptr;
  const bool isEntry = element != nullptr && element->hasSpecies;
  if (element != nullptr && !checkNesting(list, *element, value, isEntry)) {
    return false;
  }
  if (isEntry && list->mayHoldEntries && !list->isEntryList &&
      !becomeEntryList(list)) {
    return false;
  }
  if (!isEntry && !list->sawOther) {
    list->sawOther = true;
    list->otherLine = list->elementLine;
    list->otherColumn = list->elementColumn;
  }
  if (list->isEntryList && list->sawOther) {
    return readEnd_.fault(list->otherLine, list->otherColumn,
                          "an entry (an object with a Metadata object that "
                          "has a numeric Species)",
                          "a list element that is not one in the entry list");
  }
  if (list->isEntryList) startPlace(*list, *element);
  if (element != nullptr) --candidateCount_;
  return true;
}

bool Reader::checkNesting(Frame* list, const Candidate& element,
                          const Value& value, bool isEntry) {
  if (element.hasInner) {
    const std::string inner =
        "the entry of species " + element.innerSpecies + " inside ";
    if (isEntry) {
      return readEnd_.fault(element.innerLine, element.innerColumn,
                            "no entry inside another entry",
                            inner + "the entry of species " + element.species +
                                " (lines " + std::to_string(element.line) +
                                "-" + std::to_string(value.closeLine) + ")");
    }
    if (list->enclosing == 0) {
      return readEnd_.fault(element.innerLine, element.innerColumn,
                            "entries only as elements of the entry list",
                            inner + "the list element at line " +
                                std::to_string(element.line) +
                                ", which is not an entry");
    }
  }
  // An entry, or an element holding one, inside another list element
  // tells that element.
  if (list->enclosing == 0 || !(isEntry || element.hasInner)) return true;
  Candidate& outer = candidates_[list->enclosing - 1];
  if (outer.hasInner) return true;
  outer.hasInner = true;
  if (isEntry) {
    outer.innerLine = list->elementLine;
    outer.innerColumn = list->elementColumn;
    outer.innerSpecies = element.species;
  } else {
    outer.innerLine = element.innerLine;
    outer.innerColumn = element.innerColumn;
    outer.innerSpecies = element.innerSpecies;
  }
  return true;
}

bool Reader::becomeEntryList(Frame* list) {
  if (entryListLine_ != 0) {
    return readEnd_.fault(list->elementLine, list->elementColumn,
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
  const OpenGap& open = openGaps_.back();
  header.gap = open.gap;
  header.gap.startLine = list->line;
  header.gap.endLine = list->elementLine;
  if (gapObserver_ != nullptr) {
    for (const OpenRun& run : open.runs) {
      gapObserver_->openLines(run.first, run.last);
    }
  }
  return hand(header);
}

void Reader::startPlace(const Frame& list, const Candidate& entry) {
  ++entries_;
  place_ = Place();
  place_.number = entries_;
  place_.firstLine = std::min(list.placeLine + 1, list.elementLine);
  place_.openLine = list.elementLine;
  place_.species = entry.species;
  place_.form = entry.form;
  place_.female = entry.female;
  place_.shiny = entry.shiny;
  place_.lgpe = entry.hasAnimations && !entry.hasCamp;
}

bool Reader::readSeparator(Frame* list, uint64_t closeLine, bool* closed,
                           Token* next, Value* value) {
  Token separator;
  lexer_.next(false, &separator);
  if (separator.kind == Token::kComma) {
    if (list->isEntryList) {
      place_.closeLine = closeLine;
      place_.lastLine = separator.line;
      place_.gap.startLine = separator.line;
      lexer_.trackGap(&place_.gap, gapObserver_);
    }
    lexer_.next(false, next);
    if (next->kind == Token::kFault) return false;
    if (list->isEntryList) place_.gap.endLine = next->line;
    if (list->isEntryList && !hand(place_)) return false;
    list->placeLine = separator.line;
    if (list->isEntryList && next->kind != Token::kEndList) {
      if (chunk_ != nullptr && lexer_.offsetOf(*next) >= stopAt_) {
        // A chunk's read ends at the first element past the chunk.
        chunk_->next = {lexer_.offsetOf(*next), next->line, lexer_.lineStart()};
        return readEnd_.finish();
      }
      if (join_ != nullptr && !joinChunks(list, next)) return false;
    }
    *closed = next->kind == Token::kEndList;
    if (*closed) closeList(value);
    return true;
  }
  if (separator.kind != Token::kEndList) {
    return fault(separator, "',' or ']'");
  }
  if (list->isEntryList) {
    place_.closeLine = closeLine;
    place_.lastLine = closeLine;
    place_.hasComma = false;
    place_.closeLineEnds = separator.lineEnded;
    if (!hand(place_)) return false;
  }
  *closed = true;
  closeList(value);
  return true;
}

bool Reader::readValue(Token token, const Context& outer, Value* value) {
  Context context = outer;
  for (;;) {
    // Opens a list or an object, or reads a scalar.
    bool done = false;
    if (token.kind == Token::kBeginObject || token.kind == Token::kBeginList) {
      if (stack_.size() >= kMaxNesting) {
        return fault(token, "at most " + std::to_string(kMaxNesting) +
                                " nested lists and objects");
      }
      if (token.kind == Token::kBeginObject) {
        openObject(token, context);
        bool closed = false;
        lexer_.next(true, &token);
        if (!readKey(token, &closed, value)) return false;
        done = closed;
      } else {
        openList(token, context);
        Frame& list = stack_.back();
        if (list.mayHoldEntries) {
          OpenGap& open = openGaps_.back();
          lexer_.trackGap(&open.gap, gapObserver_ != nullptr ? &open : nullptr);
        }
        lexer_.next(false, &token);
        if (token.kind == Token::kEndList) {
          closeList(value);
          done = true;
        } else {
          list.elementLine = token.line;
          list.elementColumn = token.column;
        }
      }
    } else {
      if (!scalar(token, value)) return false;
      done = true;
    }

    // Hands each value read to the list or object around it, and closes
    // those that end after it, until one goes on with another value.
    while (done) {
      if (stack_.empty()) return true;
      Frame& frame = stack_.back();
      bool closed = false;
      if (frame.isList) {
        if (!takeElement(&frame, *value) ||
            !readSeparator(&frame, value->closeLine, &closed, &token, value)) {
          return false;
        }
        if (!closed) {
          frame.elementLine = token.line;
          frame.elementColumn = token.column;
        }
      } else {
        if (!takeMember(&frame, *value)) return false;
        lexer_.next(false, &token);
        if (token.kind == Token::kComma) {
          lexer_.next(true, &token);
          if (!readKey(token, &closed, value)) return false;
        } else if (token.kind == Token::kEndObject) {
          closeObject(token, value);
          closed = true;
        } else {
          return fault(token, "',' or '}'");
        }
      }
      done = closed;
    }

    // The next value, inside the list or object on top.
    context = contextIn(stack_.back());
    if (!stack_.back().isList) lexer_.next(context.wantText, &token);
  }
}

bool Reader::hand(const Place& place) {
  std::string reason;
  switch (sink_->take(place, &reason)) {
    case Take::kGoOn:
      return true;
    case Take::kEnough:
      return readEnd_.finish();
    case Take::kFailed:
      break;
  }
  return readEnd_.fail(reason);
}

bool Reader::joinChunks(Frame* list, Token* next) {
  // The entry list's frame is as a chunk's read starts one.
  if (list->role != Role::kPlain || list->owner != 0 || list->enclosing != 0) {
    return true;
  }
  while (const ChunkReading* chunk = join_->readingAt(lexer_.offsetOf(*next))) {
    // The chunk counted its lines from 1 at the token it started with.
    const uint64_t shift = next->line - 1;
    auto moved = [shift](uint64_t line) {
      return line == 0 ? 0 : line + shift;
    };
    for (size_t i = 0; i < chunk->places.size(); ++i) {
      Place place = chunk->places[i];
      place.number += entries_;
      place.firstLine = moved(place.firstLine);
      if (i == 0) {
        place.firstLine = std::min(list->placeLine + 1, place.firstLine);
      }
      place.lastLine = moved(place.lastLine);
      place.openLine = moved(place.openLine);
      place.closeLine = moved(place.closeLine);
      place.gap.firstOpen = moved(place.gap.firstOpen);
      place.gap.lastOpen = moved(place.gap.lastOpen);
      place.gap.startLine = moved(place.gap.startLine);
      place.gap.endLine = moved(place.gap.endLine);
      if (gapObserver_ != nullptr) {
        for (size_t run = i == 0 ? 0 : chunk->runsEnd[i - 1];
             run < chunk->runsEnd[i]; ++run) {
          gapObserver_->openLines(moved(chunk->runs[run].first),
                                  moved(chunk->runs[run].last));
        }
      }
      if (!hand(place)) return false;
      list->placeLine = place.lastLine;
    }
    entries_ += chunk->entries;
    seekable_->seek(chunk->next.offset);
    lexer_.restartAt(chunk->next.offset, moved(chunk->next.line),
                     chunk->next.lineStart);
    lexer_.next(false, next);
    if (next->kind == Token::kFault) return false;
  }
  return true;
}

bool Reader::readChunk(const ElementStart& start, uint64_t stopAt,
                       ChunkReading* reading) {
  // What the read before left is dropped; the room stays.
  stack_.clear();
  candidateCount_ = 0;
  openGaps_.clear();
  keys_.clear();
  entries_ = 0;
  readEnd_.clear();
  lexer_.clearReadError();
  lexer_.restartAt(start.offset, start.line, start.lineStart);
  Token token;
  lexer_.next(false, &token);
  if (token.kind != Token::kBeginObject) return false;
  // Inside the entry list, as it is between two elements.
  Frame& list = stack_.emplace_back();
  list.isList = true;
  list.mayHoldEntries = list.isEntryList = true;
  list.line = list.placeLine = 0;
  list.elementLine = token.line;
  list.elementColumn = token.column;
  openGaps_.emplace_back();
  entryListLine_ = start.line;
  stopAt_ = stopAt;
  chunk_ = reading;
  Value value;
  readValue(token, contextIn(list), &value);
  reading->entries = entries_;
  return readEnd_.finished() && !reading->places.empty();
}

bool Reader::read(TableSummary* summary) {
  Value value;
  Token first;
  lexer_.next(false, &first);
  if (readValue(first, Context(), &value)) {
    Token end;
    lexer_.next(false, &end);
    if (end.kind != Token::kEnd) {
      fault(end, "the end of the table");
    } else if (entryListLine_ == 0 && !lexer_.readFailed()) {
      error_->noEntryList = true;
      fault(end,
            "a list of entries (objects with a Metadata object that "
            "has a numeric Species)");
    }
  }
  // A read error explains whatever fault it caused.
  if (lexer_.readFailed()) {
    error_->inText = false;
    error_->noEntryList = false;
    error_->message = lexer_.readError();
    return false;
  }
  if (readEnd_.finished()) return true;
  if (readEnd_.ended()) return false;
  summary->entries = entries_;
  summary->lines = lexer_.lines();
  return true;
}

}  // namespace

bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error, const ReadOptions& options) {
  Reader reader(source, sink, error, options);
  return reader.read(summary);
}

namespace {

// Keeps a chunk's places, and the open runs of their gaps.
class ChunkSink : public PlaceSink, public GapObserver {
 public:
  void keepIn(ChunkReading* reading) { reading_ = reading; }
  void openLines(uint64_t first, uint64_t last) override {
    reading_->runs.push_back({first, last});
  }
  Take take(const Place& place, std::string*) override {
    reading_->places.push_back(place);
    reading_->runsEnd.push_back(reading_->runs.size());
    return Take::kGoOn;
  }

 private:
  ChunkReading* reading_ = nullptr;
};

ReadOptions gapsTo(GapObserver* observer) {
  ReadOptions options;
  options.gaps = observer;
  return options;
}

}  // namespace

// A chunk's reader reads smaller blocks: its buffer then comes from the
// worker's heap rather than a mapping of its own, whose making and
// unmapping, with several threads running, costs more than a small table's
// chunk takes to read.
constexpr size_t kChunkBlockSize = size_t{64} << 10;

struct ChunkReader::State {
  explicit State(PreadSource* source)
      : reader(source, &sink, &error, gapsTo(&sink), kChunkBlockSize) {}
  ChunkSink sink;
  TableError error;
  Reader reader;
};

ChunkReader::ChunkReader(PreadSource* source)
    : source_(source), state_(std::make_unique<State>(source)) {}

ChunkReader::~ChunkReader() = default;

bool ChunkReader::read(const ElementStart& start, uint64_t stopAt,
                       ChunkReading* reading) {
  state_->sink.keepIn(reading);
  state_->error = TableError();
  // The whole chunk is read, and of what follows it only as much as its
  // last element needs.
  source_->seek(start.offset);
  source_->slowDownAt(stopAt);
  return state_->reader.readChunk(start, stopAt, reading);
}

bool readTableJoined(PreadSource* source, ChunkJoin* join, PlaceSink* sink,
                     TableSummary* summary, TableError* error,
                     const ReadOptions& options) {
  Reader reader(source, sink, error, options);
  reader.joinWith(join, source);
  return reader.read(summary);
}

}  // namespace add_entry
