#include "reader/table_reader.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "reader/entry_finder.h"
#include "reader/key_set.h"
#include "reader/lexer.h"

namespace add_entry {

namespace {

// The value that `token` is, when it is a scalar: a string, a number, or
// one of the words true, false, null, Infinity and NaN, whose text is
// `text`. Sets *value and returns true; returns false for any other token.
bool scalarValue(const Token& token, const TokenText& text, Value* value) {
  *value = Value();
  switch (token.kind) {
    case Token::kString:
      value->kind = Value::kString;
      return true;
    case Token::kNumber:
      value->kind = Value::kNumber;
      return true;
    case Token::kWord:
      if (token.escaped) return false;
      if (text == "true") {
        value->kind = Value::kTrue;
        return true;
      }
      if (text == "Infinity" || text == "NaN") {
        value->kind = Value::kNumber;
        value->numberWord = true;
        return true;
      }
      return text == "false" || text == "null";
    default:
      return false;
  }
}

// What the read in order takes of chunk reads: where one started at the
// element the read is at, the places it found, after which the read goes
// on where that chunk's read ended.
class ChunkTaker {
 public:
  // Takes over the chunk reads of `join`, going on in `source` after each.
  void joinWith(ChunkJoin* join, PreadSource* source) {
    join_ = join;
    seekable_ = source;
  }
  bool joining() const { return join_ != nullptr; }

  // After a place of the entry list, whose frame is `list`, with `next` the
  // token that starts the element after it: hands `finder` the places of
  // every chunk read that started there in turn, and goes on after them in
  // `lexer`, with `next` the token after the last.
  bool takeAt(Lexer* lexer, EntryFinder* finder, Frame* list, Token* next);

 private:
  ChunkJoin* join_ = nullptr;
  PreadSource* seekable_ = nullptr;
};

bool ChunkTaker::takeAt(Lexer* lexer, EntryFinder* finder, Frame* list,
                        Token* next) {
  // The entry list's frame is as a chunk's read starts one.
  if (list->role != Role::kPlain || list->owner != 0 || list->enclosing != 0) {
    return true;
  }
  // Where the element after the places taken starts: the read goes on
  // there only once no chunk's read starts there too.
  uint64_t offset = lexer->offsetOf(*next);
  uint64_t line = next->line;
  uint64_t lineStart = 0;  // Of `line`, once a chunk is taken.
  bool took = false;
  while (ChunkReading* chunk = join_->readingAt(offset)) {
    // The chunk counted its lines from 1 at the token it started with.
    const uint64_t shift = line - 1;
    if (!finder->takeChunk(list, chunk, shift)) return false;
    offset = chunk->next.offset;
    line = chunk->next.line + shift;
    lineStart = chunk->next.lineStart;
    took = true;
  }
  if (!took) return true;
  seekable_->seek(offset);
  lexer->restartAt(offset, line, lineStart);
  lexer->next(false, next);
  return next->kind != Token::kFault;
}

class Reader {
 public:
  Reader(ByteSource* source, PlaceSink* sink, TableError* error,
         const ReadOptions& options)
      : readEnd_(error),
        lexer_(source, &readEnd_, options.blockSize),
        finder_(&lexer_, sink, &readEnd_, options.gaps),
        error_(error) {}

  bool read(TableSummary* summary);
  // A read of a chunk: see readChunk().
  bool readChunk(const ElementStart& start, uint64_t stopAt, size_t mostPlaces,
                 ChunkReading* reading);
  // Lets the read take over what chunk reads found, from `join`, going on
  // in `source` after each.
  void joinWith(ChunkJoin* join, PreadSource* source) {
    taker_.joinWith(join, source);
  }

 private:
  // Reads the value that starts with `token`, in `outer`. Lists and
  // objects are kept on stack_ rather than on the call stack, so that any
  // nesting costs a few bytes a level; returns when the value is read,
  // with *value set.
  bool readValue(Token token, const Context& outer, Value* value);
  // The states of that walk: each step says which comes next. A value
  // begins; once it is whole, its scope ends (it goes to the list or object
  // around it, which may end too), until one goes on with its next value,
  // which begins in turn. The steps are one loop for the compiler, as the
  // walk is the reader's hottest path (docs/benchmarks.md).
  enum class Walk {
    kNextValue,  // The list or object on top goes on with another value.
    kScopeEnd,   // A value is read: it goes to the list or object on top.
    kDone,       // The value the walk began with is read.
    kFailed,     // The read ended, for the reason readEnd_ holds.
  };
  // Value begin, at `token`: opens a list or an object, or reads a scalar.
  [[gnu::always_inline]] Walk valueBegin(Token* token, const Context& context,
                                         Value* value);
  // Next value: its context, and for an object its token.
  [[gnu::always_inline]] void nextValue(Token* token, Context* context);
  // Scope end: hands the value read to the list or object around it, and
  // closes those that end after it, until one goes on with another value.
  [[gnu::always_inline]] Walk scopeEnd(Token* token, Value* value);
  void openObject(const Token& token, const Context& context);
  void openList(const Token& token, const Context& context);
  // Reads the next key or the object's '}', after its '{' or a ','.
  bool readKey(const Token& token, bool* closed, Value* value);
  // After an element whose '}', if any, is on line `closeLine`: reads the
  // ',' or ']' and what follows a ','.
  bool readSeparator(Frame* list, uint64_t closeLine, bool* closed, Token* next,
                     Value* value);
  void closeObject(const Token& token, Value* value);
  void closeList(Value* value);
  // Notes the key just read, `token`, as one of `object`'s; refuses a key
  // the object has already.
  bool noteKey(Frame* object, const Token& token);
  // A fault of the text at `token`: "expected EXPECTED, found" the token.
  bool fault(const Token& token, const std::string& expected) {
    return readEnd_.fault(token.line, token.column, expected,
                          lexer_.describe(token));
  }

  ReadEnd readEnd_;
  Lexer lexer_;
  EntryFinder finder_;
  TableError* error_;
  std::vector<Frame> stack_;
  KeySet keys_;
  ChunkTaker taker_;
  // A chunk's read: where it stops, and what it found.
  uint64_t stopAt_ = 0;
  size_t mostPlaces_ = 0;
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

void Reader::openObject(const Token& token, const Context& context) {
  // Frames are written in place, not copied in: a copy would stall on the
  // stores just made.
  Frame& frame = stack_.emplace_back();
  frame.keys = keys_.open();
  finder_.openObject(&frame, token, context);
}

void Reader::openList(const Token& token, const Context& context) {
  Frame& frame = stack_.emplace_back();
  frame.isList = true;
  finder_.openList(&frame, token, context);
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
  finder_.closeList(stack_.back());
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
  finder_.keyRead(&object);
  Token colon;
  lexer_.next(false, &colon);
  if (colon.kind != Token::kColon) {
    return fault(colon, "':' after the key");
  }
  return true;
}

bool Reader::readSeparator(Frame* list, uint64_t closeLine, bool* closed,
                           Token* next, Value* value) {
  Token separator;
  lexer_.next(false, &separator);
  if (separator.kind == Token::kComma) {
    finder_.commaRead(*list, closeLine, separator);
    lexer_.next(false, next);
    if (next->kind == Token::kFault) return false;
    if (!finder_.gapRead(list, separator, *next)) return false;
    if (list->isEntryList && next->kind != Token::kEndList) {
      if (chunk_ != nullptr && (lexer_.offsetOf(*next) >= stopAt_ ||
                                chunk_->places.size() >= mostPlaces_)) {
        // A chunk's read ends at the first element past the chunk, or past
        // as many places as it may keep.
        chunk_->next = {lexer_.offsetOf(*next), next->line, lexer_.lineStart()};
        return readEnd_.finish();
      }
      if (taker_.joining() && !taker_.takeAt(&lexer_, &finder_, list, next)) {
        return false;
      }
    }
    *closed = next->kind == Token::kEndList;
    if (*closed) closeList(value);
    return true;
  }
  if (separator.kind != Token::kEndList) {
    return fault(separator, "',' or ']'");
  }
  if (!finder_.listEndRead(*list, closeLine, separator)) return false;
  *closed = true;
  closeList(value);
  return true;
}

bool Reader::readValue(Token token, const Context& outer, Value* value) {
  Context context = outer;
  // value begin, then scope end once a value is whole, then next value.
  for (;;) {
    Walk state = valueBegin(&token, context, value);
    if (state == Walk::kScopeEnd) state = scopeEnd(&token, value);
    if (state != Walk::kNextValue) return state == Walk::kDone;
    nextValue(&token, &context);
  }
}

inline Reader::Walk Reader::valueBegin(Token* token, const Context& context,
                                       Value* value) {
  if (token->kind != Token::kBeginObject && token->kind != Token::kBeginList) {
    if (scalarValue(*token, lexer_.text(), value)) return Walk::kScopeEnd;
    if (token->kind != Token::kFault) fault(*token, "a value");
    return Walk::kFailed;
  }
  if (stack_.size() >= kMaxNesting) {
    fault(*token, "at most " + std::to_string(kMaxNesting) +
                      " nested lists and objects");
    return Walk::kFailed;
  }
  if (token->kind == Token::kBeginObject) {
    openObject(*token, context);
    bool closed = false;
    lexer_.next(true, token);
    if (!readKey(*token, &closed, value)) return Walk::kFailed;
    return closed ? Walk::kScopeEnd : Walk::kNextValue;
  }
  openList(*token, context);
  Frame& list = stack_.back();
  lexer_.next(false, token);
  if (token->kind == Token::kEndList) {
    closeList(value);
    return Walk::kScopeEnd;
  }
  list.elementLine = token->line;
  list.elementColumn = token->column;
  return Walk::kNextValue;
}

inline void Reader::nextValue(Token* token, Context* context) {
  *context = contextIn(stack_.back());
  if (!stack_.back().isList) lexer_.next(context->wantText, token);
}

inline Reader::Walk Reader::scopeEnd(Token* token, Value* value) {
  for (;;) {
    if (stack_.empty()) return Walk::kDone;
    Frame& frame = stack_.back();
    bool closed = false;
    if (frame.isList) {
      if (!finder_.takeElement(&frame, *value) ||
          !readSeparator(&frame, value->closeLine, &closed, token, value)) {
        return Walk::kFailed;
      }
      if (!closed) {
        frame.elementLine = token->line;
        frame.elementColumn = token->column;
      }
    } else {
      finder_.takeMember(&frame, *value);
      lexer_.next(false, token);
      if (token->kind == Token::kComma) {
        lexer_.next(true, token);
        if (!readKey(*token, &closed, value)) return Walk::kFailed;
      } else if (token->kind == Token::kEndObject) {
        closeObject(*token, value);
        closed = true;
      } else {
        fault(*token, "',' or '}'");
        return Walk::kFailed;
      }
    }
    if (!closed) return Walk::kNextValue;
  }
}

bool Reader::readChunk(const ElementStart& start, uint64_t stopAt,
                       size_t mostPlaces, ChunkReading* reading) {
  // What the read before left is dropped; the room stays.
  stack_.clear();
  keys_.clear();
  finder_.clear();
  readEnd_.clear();
  lexer_.clearReadError();
  lexer_.restartAt(start.offset, start.line, start.lineStart);
  Token token;
  lexer_.next(false, &token);
  if (token.kind != Token::kBeginObject) return false;
  // Inside the entry list, as it is between two elements.
  Frame& list = stack_.emplace_back();
  finder_.startChunk(&list, start, token);
  stopAt_ = stopAt;
  mostPlaces_ = mostPlaces;
  chunk_ = reading;
  Value value;
  readValue(token, contextIn(list), &value);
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
    } else if (!finder_.foundEntryList() && !lexer_.readFailed()) {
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
  summary->entries = finder_.entries();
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
  explicit ChunkSink(const std::atomic<bool>* abandoned)
      : abandoned_(abandoned) {}
  void keepIn(ChunkReading* reading) { reading_ = reading; }
  void openLines(uint64_t first, uint64_t last) override {
    reading_->runs.push_back({first, last});
  }
  Take take(const Place& place, std::string*) override {
    reading_->places.push_back(place);
    reading_->runsEnd.push_back(reading_->runs.size());
    return abandoned_ != nullptr && abandoned_->load(std::memory_order_relaxed)
               ? Take::kEnough
               : Take::kGoOn;
  }

 private:
  const std::atomic<bool>* const abandoned_;
  ChunkReading* reading_ = nullptr;
};

ReadOptions chunkReadOptions(ChunkSink* sink, bool keepRuns) {
  ReadOptions options;
  options.gaps = keepRuns ? sink : nullptr;
  options.blockSize = kChunkBlockSize;
  return options;
}

}  // namespace

struct ChunkReader::State {
  State(PreadSource* source, const std::atomic<bool>* abandoned, bool keepRuns)
      : sink(abandoned),
        reader(source, &sink, &error, chunkReadOptions(&sink, keepRuns)) {}
  ChunkSink sink;
  TableError error;
  Reader reader;
};

ChunkReader::ChunkReader(PreadSource* source,
                         const std::atomic<bool>* abandoned, bool keepRuns)
    : source_(source),
      state_(std::make_unique<State>(source, abandoned, keepRuns)) {}

ChunkReader::~ChunkReader() = default;

bool ChunkReader::read(const ElementStart& start, uint64_t stopAt,
                       size_t mostPlaces, ChunkReading* reading) {
  state_->sink.keepIn(reading);
  state_->error = TableError();
  // The whole chunk is read, and of what follows it only as much as its
  // last element needs.
  source_->seek(start.offset);
  source_->slowDownAt(stopAt);
  return state_->reader.readChunk(start, stopAt, mostPlaces, reading);
}

bool readTableJoined(PreadSource* source, ChunkJoin* join, PlaceSink* sink,
                     TableSummary* summary, TableError* error,
                     const ReadOptions& options) {
  Reader reader(source, sink, error, options);
  reader.joinWith(join, source);
  return reader.read(summary);
}

}  // namespace add_entry
