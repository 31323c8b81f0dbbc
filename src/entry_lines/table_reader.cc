#include "entry_lines/table_reader.h"

#include <string.h>

#include <algorithm>
#include <memory>

namespace add_entry {

namespace {

// Blocks of 256 KiB: large enough that reading costs little beside the
// scanning, small enough that memory stays flat.
constexpr size_t kBlockSize = size_t{256} << 10;
// The most bytes any decision of the reader looks at before taking them.
constexpr size_t kLookahead = 4;
// Lists and objects nested deeper than this are refused rather than read,
// so that no input can exhaust the stack.
constexpr int kMaxDepth = 500;
// How much of a number or a string the reader keeps: enough to compare
// with the few names it looks for and to show a species.
constexpr size_t kKeptBytes = 32;

constexpr int kEnd = -1;

bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(int c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Letters, '$', '_' and every byte of a non-ASCII character may start a key
// or a word. (Non-ASCII characters are taken as letters without looking up
// their Unicode class.)
bool isWordStart(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' ||
         c == '_' || c >= 0x80;
}

bool isWordPart(int c) { return isWordStart(c) || isDigit(c); }

void keep(std::string* kept, char c) {
  // One byte past the limit marks a text as cut, so that it equals no short
  // name.
  if (kept != nullptr && kept->size() <= kKeptBytes) kept->push_back(c);
}

// Appends code point `code` as UTF-8.
void keepCodePoint(std::string* kept, uint32_t code) {
  if (code < 0x80) {
    keep(kept, static_cast<char>(code));
  } else if (code < 0x800) {
    keep(kept, static_cast<char>(0xc0 | (code >> 6)));
    keep(kept, static_cast<char>(0x80 | (code & 0x3f)));
  } else {
    keep(kept, static_cast<char>(0xe0 | (code >> 12)));
    keep(kept, static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
    keep(kept, static_cast<char>(0x80 | (code & 0x3f)));
  }
}

// A kept text as it is shown: cut ones end in "...".
std::string shown(const std::string& kept) {
  if (kept.size() <= kKeptBytes) return kept;
  return kept.substr(0, kKeptBytes) + "...";
}

// What a parsed value was, as far as the reader needs to know.
struct Value {
  enum Kind { kOther, kString, kNumber, kTrue, kObject, kList } kind = kOther;
  std::string text;  // A string's first bytes, or a number as written.
  bool zero = false;       // A number whose value is 0.
  bool isEntry = false;    // An object that is an entry.
  bool isCamp = false;     // An animation element named "camp".
  uint64_t closeLine = 0;  // The line of an object's closing '}'.
  Place entry;             // An entry's fields.
};

// An object that is an element of a list: it is an entry if it turns out
// to have a Metadata object with a numeric Species.
struct Candidate {
  uint64_t line = 0;
  uint64_t column = 0;
  bool hasSpecies = false;
  bool hasAnimations = false;
  bool hasCamp = false;
  Place fields;
  // The first entry found inside this object, if any.
  bool hasInner = false;
  uint64_t innerLine = 0;
  uint64_t innerColumn = 0;
  std::string innerSpecies;
};

// What the value being parsed is to its surroundings.
struct Context {
  enum Role {
    kPlain,
    kMetadata,    // The Metadata object of `owner`.
    kAnimations,  // The Animations list of `owner`.
    kAnimation,   // An element of that list.
  } role = kPlain;
  Candidate* owner = nullptr;
  // The innermost enclosing list element, which may turn out to be an entry
  // that this value is inside of.
  Candidate* enclosing = nullptr;
  bool listElement = false;
};

class Reader {
 public:
  Reader(ByteSource* source, PlaceSink* sink, TableError* error)
      : source_(source),
        sink_(sink),
        error_(error),
        buffer_(new char[kBlockSize + kLookahead]) {}

  bool read(TableSummary* summary);

 private:
  // The next byte, or kEnd at the end of the table (or after a read error).
  int peek() {
    if (pos_ < end_ || fill(1)) return static_cast<unsigned char>(buffer_[pos_]);
    return kEnd;
  }
  // The byte `ahead` places after the next one; ahead < kLookahead.
  int peekAhead(size_t ahead) {
    if (fill(ahead + 1)) {
      return static_cast<unsigned char>(buffer_[pos_ + ahead]);
    }
    return kEnd;
  }
  // Takes the next byte, which must be there and must not be "\n".
  void take() { ++pos_; }
  // Takes the "\n" that is the next byte.
  void takeNewline() {
    ++pos_;
    ++line_;
    lineStart_ = base_ + pos_;
  }
  uint64_t column() const { return base_ + pos_ - lineStart_ + 1; }
  // Makes at least `want` bytes ready at pos_, unless the table ends first.
  bool fill(size_t want);

  // Records a fault at the next byte (or at `line`:`column`) and returns
  // false. Only the first fault counts.
  bool fault(const std::string& expected);
  bool faultAt(uint64_t line, uint64_t column, const std::string& expected,
               const std::string& found);
  std::string describeNext();

  // Skips white space and comments. When `lineEnds` is given, sets it to
  // whether the line goes on with nothing but them: the first "\n" met is
  // not inside a block comment, or the table ends first.
  bool skipSpace(bool* lineEnds);
  bool skipBlockComment(bool* decided, bool* lineEnds);
  void skipLineComment();
  // The length of a Unicode white space character at pos_, or 0.
  size_t unicodeSpaceLength();

  bool parseValue(const Context& context, int depth, Value* value);
  bool parseObject(const Context& context, int depth, Value* value);
  bool parseArray(const Context& context, int depth, Value* value);
  bool parseMember(const Context& context, Candidate* self, int depth,
                   Value* object);
  bool parseKey(std::string* kept);
  bool parseString(std::string* kept);
  bool parseEscape(std::string* kept);
  bool parseHex(int digits, uint32_t* code);
  bool parseNumber(Value* value);
  bool parseDigits(Value* value, bool required);
  bool parseWord(std::string* kept);

  bool hand(const Place& place);

  ByteSource* source_;
  PlaceSink* sink_;
  TableError* error_;
  bool failed_ = false;  // A fault or a read error is recorded.
  bool readFailed_ = false;
  std::string readError_;

  std::unique_ptr<char[]> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t base_ = 0;  // The table offset of buffer_[0].
  bool ended_ = false;
  uint64_t line_ = 1;
  uint64_t lineStart_ = 0;  // The table offset where the line starts.

  uint64_t entries_ = 0;
  uint64_t entryListLine_ = 0;  // The line of the entry list's '['.
};

bool Reader::fill(size_t want) {
  if (end_ - pos_ >= want) return true;
  if (ended_) return false;
  memmove(buffer_.get(), buffer_.get() + pos_, end_ - pos_);
  base_ += pos_;
  end_ -= pos_;
  pos_ = 0;
  while (end_ < want && !ended_) {
    size_t got = 0;
    if (!source_->read(buffer_.get() + end_, kBlockSize + kLookahead - end_,
                       &got, &readError_)) {
      readFailed_ = true;
      got = 0;
    }
    end_ += got;
    ended_ = got == 0;
  }
  return end_ >= want;
}

bool Reader::fault(const std::string& expected) {
  return faultAt(line_, column(), expected, describeNext());
}

bool Reader::faultAt(uint64_t line, uint64_t column,
                     const std::string& expected, const std::string& found) {
  if (!failed_) {
    failed_ = true;
    error_->inText = true;
    error_->line = line;
    error_->column = column;
    error_->message = "expected " + expected + ", found " + found;
  }
  return false;
}

std::string Reader::describeNext() {
  const int c = peek();
  if (c == kEnd) return "the end of the table";
  if (c == '\n') return "the end of the line";
  if (c == '\r') return "a carriage return";
  if (c >= 0x20 && c < 0x7f) return std::string("'") + char(c) + "'";
  static const char kHex[] = "0123456789ABCDEF";
  return std::string("the byte 0x") + kHex[c >> 4] + kHex[c & 0xf];
}

size_t Reader::unicodeSpaceLength() {
  const int a = peekAhead(0), b = peekAhead(1), c = peekAhead(2);
  if (a == 0xc2) return b == 0xa0 ? 2 : 0;  // No-break space.
  if (a == 0xe1) return b == 0x9a && c == 0x80 ? 3 : 0;
  if (a == 0xe2 && b == 0x80) {
    // En quad to hair space, line and paragraph separators, narrow space.
    return (c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf
               ? 3
               : 0;
  }
  if (a == 0xe2) return b == 0x81 && c == 0x9f ? 3 : 0;
  if (a == 0xe3) return b == 0x80 && c == 0x80 ? 3 : 0;
  if (a == 0xef) return b == 0xbb && c == 0xbf ? 3 : 0;  // Byte order mark.
  return 0;
}

bool Reader::skipSpace(bool* lineEnds) {
  bool decided = lineEnds == nullptr;
  for (;;) {
    // The common case, indentation and line ends, stays in this loop.
    while (pos_ < end_) {
      const char c = buffer_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        takeNewline();
        if (!decided) *lineEnds = decided = true;
      } else {
        break;
      }
    }
    const int c = peek();
    if (c == kEnd) {
      if (!decided) *lineEnds = true;
      return true;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '\v' || c == '\f') {
      take();
      continue;
    }
    if (c == '/') {
      const int next = peekAhead(1);
      if (next == '/') {
        skipLineComment();
        continue;
      }
      if (next == '*') {
        if (!skipBlockComment(&decided, lineEnds)) return false;
        continue;
      }
      take();
      return fault("'/' or '*' to start a comment");
    }
    if (const size_t length = c >= 0x80 ? unicodeSpaceLength() : 0) {
      pos_ += length;
      continue;
    }
    if (!decided) *lineEnds = false;
    return true;
  }
}

void Reader::skipLineComment() {
  pos_ += 2;
  // The comment ends before a line terminator; a "\n" is left for
  // skipSpace, which counts it.
  for (int c = peek(); c != kEnd && c != '\n'; c = peek()) {
    if (c == '\r') return;
    if (c == 0xe2 && peekAhead(1) == 0x80 &&
        (peekAhead(2) == 0xa8 || peekAhead(2) == 0xa9)) {
      return;
    }
    take();
  }
}

bool Reader::skipBlockComment(bool* decided, bool* lineEnds) {
  const uint64_t line = line_, col = column();
  pos_ += 2;
  for (int c = peek(); c != kEnd; c = peek()) {
    if (c == '*' && peekAhead(1) == '/') {
      pos_ += 2;
      return true;
    }
    if (c == '\n') {
      takeNewline();
      // A new line here would start inside the comment.
      if (!*decided) {
        *lineEnds = false;
        *decided = true;
      }
    } else {
      take();
    }
  }
  return fault("'*/' to close the comment that starts at " +
               std::to_string(line) + ":" + std::to_string(col));
}

bool Reader::parseValue(const Context& context, int depth, Value* value) {
  const int c = peek();
  if (c == '{') return parseObject(context, depth, value);
  if (c == '[') return parseArray(context, depth, value);
  if (c == '"' || c == '\'') {
    value->kind = Value::kString;
    return parseString(&value->text);
  }
  if (isDigit(c) || c == '-' || c == '+' || c == '.') {
    return parseNumber(value);
  }
  if (isWordStart(c)) {
    const uint64_t line = line_, col = column();
    std::string word;
    parseWord(&word);
    if (word == "true") {
      value->kind = Value::kTrue;
    } else if (word == "Infinity" || word == "NaN") {
      value->kind = Value::kNumber;
      value->text = word;
    } else if (word != "false" && word != "null") {
      return faultAt(line, col, "a value", "'" + shown(word) + "'");
    }
    return true;
  }
  return fault("a value");
}

bool Reader::parseObject(const Context& context, int depth, Value* value) {
  if (depth >= kMaxDepth) {
    return fault("at most " + std::to_string(kMaxDepth) +
                 " nested lists and objects");
  }
  value->kind = Value::kObject;
  Candidate candidate;
  Candidate* self = context.listElement ? &candidate : nullptr;
  candidate.line = line_;
  candidate.column = column();
  take();
  if (!skipSpace(nullptr)) return false;
  while (peek() != '}') {
    if (!parseMember(context, self, depth, value) || !skipSpace(nullptr)) {
      return false;
    }
    const int c = peek();
    if (c == '}') break;
    if (c != ',') return fault("',' or '}'");
    take();
    if (!skipSpace(nullptr)) return false;
  }
  value->closeLine = line_;
  take();
  if (self == nullptr) return !failed_;

  // A list element: is it an entry, and does it hold one?
  value->isEntry = candidate.hasSpecies;
  if (candidate.hasInner) {
    const std::string inner =
        "the entry of species " + candidate.innerSpecies + " inside ";
    if (value->isEntry) {
      return faultAt(candidate.innerLine, candidate.innerColumn,
                     "no entry inside another entry",
                     inner + "the entry of species " +
                         candidate.fields.species + " (lines " +
                         std::to_string(candidate.line) + "-" +
                         std::to_string(value->closeLine) + ")");
    }
    Candidate* outer = context.enclosing;
    if (outer == nullptr) {
      return faultAt(candidate.innerLine, candidate.innerColumn,
                     "entries only as elements of the entry list",
                     inner + "the list element at line " +
                         std::to_string(candidate.line) +
                         ", which is not an entry");
    }
    if (!outer->hasInner) {
      outer->hasInner = true;
      outer->innerLine = candidate.innerLine;
      outer->innerColumn = candidate.innerColumn;
      outer->innerSpecies = candidate.innerSpecies;
    }
  }
  if (value->isEntry) {
    value->entry = candidate.fields;
    value->entry.lgpe = candidate.hasAnimations && !candidate.hasCamp;
  }
  return !failed_;
}

bool Reader::parseMember(const Context& context, Candidate* self, int depth,
                         Value* object) {
  std::string key;
  if (!parseKey(&key) || !skipSpace(nullptr)) return false;
  if (peek() != ':') return fault("':' after the key");
  take();
  if (!skipSpace(nullptr)) return false;

  Context inner;
  inner.enclosing = self != nullptr ? self : context.enclosing;
  if (self != nullptr && key == "Metadata") {
    // A later Metadata replaces an earlier one, as it does for any reader
    // that keeps the last of two equal keys.
    inner.role = Context::kMetadata;
    inner.owner = self;
    self->hasSpecies = false;
    self->fields = Place();
  } else if (self != nullptr && key == "Animations") {
    inner.role = Context::kAnimations;
    inner.owner = self;
    self->hasAnimations = self->hasCamp = false;
  }
  Value value;
  if (!parseValue(inner, depth + 1, &value)) return false;

  if (context.role == Context::kMetadata) {
    Candidate* owner = context.owner;
    if (key == "Species") {
      owner->hasSpecies = value.kind == Value::kNumber;
      owner->fields.species = shown(value.text);
    } else if (key == "Gender") {
      owner->fields.female =
          value.kind == Value::kString && value.text == "Female";
    } else if (key == "Shiny") {
      owner->fields.shiny = value.kind == Value::kTrue;
    } else if (key == "Form") {
      const bool isForm = value.kind == Value::kNumber && !value.zero;
      owner->fields.form = isForm ? shown(value.text) : "";
    }
  } else if (context.role == Context::kAnimation && key == "Name") {
    object->isCamp = value.kind == Value::kString && value.text == "camp";
  } else if (inner.role == Context::kAnimations) {
    // Only a list counts as the entry's animations.
    self->hasAnimations = value.kind == Value::kList;
  }
  return true;
}

bool Reader::parseArray(const Context& context, int depth, Value* value) {
  if (depth >= kMaxDepth) {
    return fault("at most " + std::to_string(kMaxDepth) +
                 " nested lists and objects");
  }
  value->kind = Value::kList;
  const uint64_t openLine = line_;
  take();
  bool openLineEnds = true;
  if (!skipSpace(&openLineEnds)) return false;

  // An entry list lies inside no list element: entries further in are
  // inside another entry, or inside an element that should be one.
  const bool mayHoldEntries = context.enclosing == nullptr;
  bool isEntryList = false;
  bool sawOther = false;  // An element that is not an entry.
  uint64_t otherLine = 0, otherColumn = 0;
  uint64_t placeLine = openLine;  // The last line of the place before.

  Context inner;
  inner.listElement = true;
  inner.enclosing = context.enclosing;
  if (context.role == Context::kAnimations) {
    inner.role = Context::kAnimation;
    inner.owner = context.owner;
  }
  while (peek() != ']') {
    const uint64_t line = line_, col = column();
    Value element;
    if (!parseValue(inner, depth + 1, &element)) return false;
    if (context.role == Context::kAnimations && element.isCamp) {
      context.owner->hasCamp = true;
    }
    const bool isEntry = element.isEntry;
    if (isEntry && !mayHoldEntries) {
      Candidate* outer = context.enclosing;
      if (!outer->hasInner) {
        outer->hasInner = true;
        outer->innerLine = line;
        outer->innerColumn = col;
        outer->innerSpecies = element.entry.species;
      }
    } else if (isEntry && !isEntryList) {
      if (entryListLine_ != 0) {
        return faultAt(line, col,
                       "every entry in the entry list that starts at line " +
                           std::to_string(entryListLine_),
                       "an entry in another list");
      }
      isEntryList = true;
      entryListLine_ = openLine;
      Place header;
      header.header = true;
      header.firstLine = 1;
      header.lastLine = openLine;
      header.lineEndsAfterSeparator = openLineEnds;
      if (!hand(header)) return false;
    }
    if (!isEntry && !sawOther) {
      sawOther = true;
      otherLine = line;
      otherColumn = col;
    }
    if (isEntryList && sawOther) {
      return faultAt(otherLine, otherColumn,
                     "an entry (an object with a Metadata object that has a "
                     "numeric Species)",
                     "a list element that is not one in the entry list");
    }
    if (isEntryList) ++entries_;

    bool closeLineEnds = true;
    if (!skipSpace(&closeLineEnds)) return false;
    Place place = element.entry;
    place.firstLine = std::min(placeLine + 1, line);
    if (peek() == ',') {
      place.lastLine = line_;
      take();
      if (!skipSpace(&place.lineEndsAfterSeparator)) return false;
      if (isEntryList && !hand(place)) return false;
      placeLine = place.lastLine;
      continue;
    }
    if (peek() != ']') return fault("',' or ']'");
    place.lastLine = element.closeLine;
    place.hasComma = false;
    place.lineEndsAfterSeparator = closeLineEnds;
    if (isEntryList && !hand(place)) return false;
  }
  take();
  return !failed_;
}

bool Reader::parseKey(std::string* kept) {
  const int c = peek();
  if (c == '"' || c == '\'') return parseString(kept);
  if (!isWordStart(c) && c != '\\') return fault("a key or '}'");
  for (int next = c; isWordPart(next) || next == '\\'; next = peek()) {
    if (next != '\\') {
      keep(kept, static_cast<char>(next));
      take();
      continue;
    }
    take();
    if (peek() != 'u') return fault("'u' after '\\' in a key");
    take();
    uint32_t code = 0;
    if (!parseHex(4, &code)) return false;
    keepCodePoint(kept, code);
  }
  return true;
}

bool Reader::parseString(std::string* kept) {
  const uint64_t line = line_, col = column();
  const char quote = buffer_[pos_];
  take();
  for (;;) {
    // Most of a table is in strings: scan them without a call a byte.
    const char* const start = buffer_.get() + pos_;
    const char* const stop = buffer_.get() + end_;
    const char* p = start;
    while (p < stop && *p != quote && *p != '\\' && *p != '\n' && *p != '\r') {
      ++p;
    }
    if (kept != nullptr) {
      const size_t room = kKeptBytes + 1 - std::min(kept->size(), kKeptBytes + 1);
      kept->append(start, std::min(room, static_cast<size_t>(p - start)));
    }
    pos_ += p - start;
    const int c = peek();
    if (c == kEnd) {
      return fault("the closing quote of the string that starts at " +
                   std::to_string(line) + ":" + std::to_string(col));
    }
    if (c == quote) {
      take();
      return true;
    }
    if (c == '\n' || c == '\r') {
      return fault("the closing quote before the line ends");
    }
    if (c == '\\') {
      if (!parseEscape(kept)) return false;
    } else {
      keep(kept, static_cast<char>(c));
      take();
    }
  }
}

bool Reader::parseEscape(std::string* kept) {
  take();
  const int c = peek();
  switch (c) {
    case kEnd:
      return fault("an escape sequence");
    case '\n':  // A line continuation.
      takeNewline();
      return true;
    case '\r':
      take();
      if (peek() == '\n') takeNewline();
      return true;
    case 'x':
    case 'u': {
      take();
      uint32_t code = 0;
      if (!parseHex(c == 'x' ? 2 : 4, &code)) return false;
      keepCodePoint(kept, code);
      return true;
    }
    case '0':
      if (isDigit(peekAhead(1))) {
        take();
        return fault("no digit after \"\\0\"");
      }
      keep(kept, '\0');
      take();
      return true;
    case 'b':
      keep(kept, '\b');
      break;
    case 'f':
      keep(kept, '\f');
      break;
    case 'n':
      keep(kept, '\n');
      break;
    case 'r':
      keep(kept, '\r');
      break;
    case 't':
      keep(kept, '\t');
      break;
    case 'v':
      keep(kept, '\v');
      break;
    default:
      if (isDigit(c)) return fault("an escape sequence");
      if (c == 0xe2 && peekAhead(1) == 0x80 &&
          (peekAhead(2) == 0xa8 || peekAhead(2) == 0xa9)) {
        pos_ += 3;  // A line continuation at a line or paragraph separator.
        return true;
      }
      // Any other character stands for itself.
      keep(kept, static_cast<char>(c));
      break;
  }
  take();
  return true;
}

bool Reader::parseHex(int digits, uint32_t* code) {
  for (int i = 0; i < digits; ++i) {
    const int c = peek();
    if (!isHexDigit(c)) return fault("a hex digit");
    *code = *code * 16 + static_cast<uint32_t>(hexValue(c));
    take();
  }
  return true;
}

bool Reader::parseNumber(Value* value) {
  value->kind = Value::kNumber;
  value->zero = true;
  int c = peek();
  if (c == '+' || c == '-') {
    keep(&value->text, static_cast<char>(c));
    take();
    c = peek();
  }
  if (c == 'I' || c == 'N') {
    const uint64_t line = line_, col = column();
    std::string word;
    parseWord(&word);
    if (word != "Infinity" && word != "NaN") {
      return faultAt(line, col, "a digit, \"Infinity\" or \"NaN\"",
                     "'" + shown(word) + "'");
    }
    value->text += word;
    value->zero = false;
    return true;
  }
  if (c == '0' && (peekAhead(1) == 'x' || peekAhead(1) == 'X')) {
    keep(&value->text, '0');
    keep(&value->text, static_cast<char>(peekAhead(1)));
    pos_ += 2;
    if (!isHexDigit(peek())) return fault("a hex digit");
    for (c = peek(); isHexDigit(c); c = peek()) {
      value->zero = value->zero && c == '0';
      keep(&value->text, static_cast<char>(c));
      take();
    }
  } else {
    const bool leadingDot = c == '.';
    if (!leadingDot && !isDigit(c)) return fault("a digit");
    if (c == '0') {
      keep(&value->text, '0');
      take();  // A leading zero stands alone.
    } else if (!leadingDot) {
      parseDigits(value, true);
    }
    if (peek() == '.') {
      keep(&value->text, '.');
      take();
      if (!parseDigits(value, leadingDot)) return false;
    }
    c = peek();
    if (c == 'e' || c == 'E') {
      keep(&value->text, static_cast<char>(c));
      take();
      c = peek();
      if (c == '+' || c == '-') {
        keep(&value->text, static_cast<char>(c));
        take();
      }
      const bool zero = value->zero;  // The exponent does not make it 0.
      if (!parseDigits(value, true)) return false;
      value->zero = zero;
    }
  }
  c = peek();
  if (isWordPart(c)) return fault("the end of the number");
  return true;
}

bool Reader::parseDigits(Value* value, bool required) {
  if (required && !isDigit(peek())) return fault("a digit");
  for (int c = peek(); isDigit(c); c = peek()) {
    value->zero = value->zero && c == '0';
    keep(&value->text, static_cast<char>(c));
    take();
  }
  return true;
}

bool Reader::parseWord(std::string* kept) {
  for (int c = peek(); isWordPart(c); c = peek()) {
    keep(kept, static_cast<char>(c));
    take();
  }
  return true;
}

bool Reader::hand(const Place& place) {
  std::string reason;
  if (sink_->take(place, &reason)) return true;
  if (!failed_) {
    failed_ = true;
    error_->inText = false;
    error_->message = reason;
  }
  return false;
}

bool Reader::read(TableSummary* summary) {
  Context top;
  Value value;
  if (skipSpace(nullptr) && parseValue(top, 0, &value) && skipSpace(nullptr) &&
      peek() != kEnd) {
    fault("the end of the table");
  }
  // A read error explains whatever fault it caused.
  if (readFailed_) {
    error_->inText = false;
    error_->message = readError_;
    return false;
  }
  if (failed_) return false;
  if (entryListLine_ == 0) {
    return fault("a list of entries (objects with a Metadata object that has "
                 "a numeric Species)");
  }
  summary->entries = entries_;
  // A last line without "\n" is a line too.
  summary->lines = line_ - 1 + (lineStart_ < base_ + end_ ? 1 : 0);
  return true;
}

}  // namespace

bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error) {
  Reader reader(source, sink, error);
  return reader.read(summary);
}

}  // namespace add_entry
