#include "reader/table_reader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <new>
#include <string_view>

#include "reader/entries_ahead.h"
#include "reader/plain_entry.h"

namespace add_entry {

namespace {

// Blocks of 256 KiB: large enough that reading costs little beside the
// scanning, small enough that memory stays flat.
constexpr size_t kBlockSize = size_t{256} << 10;
// The most bytes any decision of the careful reader looks at before taking
// them.
constexpr size_t kLookahead = 4;
// How much of the table the plain scan of an entry gets to see at once;
// larger entries are read the careful way.
constexpr size_t kPlainWindow = size_t{16} << 10;
constexpr size_t kPageSize = 4096;
// The buffer holds a read of a block after up to a page and a plain window
// of bytes kept from before, and what the plain scan loads past the end.
constexpr size_t kBufferSize =
    kPageSize + kPlainWindow + kBlockSize + kPageSize;
static_assert(kPlainScanOverread <= kPageSize, "the plain scan stays inside");
static_assert(kLookahead <= kPlainWindow, "fill() keeps no more than that");
// Lists and objects nested deeper than this are refused rather than read,
// so that no input can exhaust the stack.
constexpr int kMaxDepth = 500;

constexpr int kEnd = -1;

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

bool isHexDigit(int c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(int c) {
  if (isDigit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Letters, '$', '_' and every byte of a non-ASCII character may start a key
// or a word, and digits may follow. (Non-ASCII characters are taken as
// letters without looking up their Unicode class.)
struct WordBytes {
  constexpr WordBytes() {
    for (int c = 0; c < 256; ++c) {
      start[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' ||
                 c == '_' || c >= 0x80;
      part[c] = start[c] || isDigit(c);
    }
  }
  bool start[256] = {};
  bool part[256] = {};
};
constexpr WordBytes kWordBytes;

// The bytes that may start white space or a comment.
struct SpaceBytes {
  constexpr SpaceBytes() {
    for (int c = 0; c < 256; ++c) {
      mayStart[c] = c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
                    c == '\v' || c == '\f' || c == '/' || c >= 0x80;
    }
  }
  bool mayStart[256] = {};
};
constexpr SpaceBytes kSpaceBytes;

bool isWordStart(int c) { return c >= 0 && kWordBytes.start[c]; }
bool isWordPart(int c) { return c >= 0 && kWordBytes.part[c]; }

// How many of the 16 bytes from p are spaces before the first that is not.
size_t leadingSpaces(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const unsigned spaces = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  return static_cast<size_t>(__builtin_ctz(~spaces));
#else
  size_t count = 0;
  while (count < 16 && p[count] == ' ') ++count;
  return count;
#endif
}

// The first byte in [p, end) that ends the plain run of a string: `quote`,
// '\\', '\n' or '\r'; `end` when there is none.
const char* findStringStop(const char* p, const char* end, char quote) {
#if defined(__SSE2__)
  const __m128i quotes = _mm_set1_epi8(quote);
  const __m128i backslashes = _mm_set1_epi8('\\');
  const __m128i newlines = _mm_set1_epi8('\n');
  const __m128i returns = _mm_set1_epi8('\r');
  for (; end - p >= 16; p += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quotes),
                                  _mm_cmpeq_epi8(bytes, backslashes)),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, newlines),
                                  _mm_cmpeq_epi8(bytes, returns)));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && *p != quote && *p != '\\' && *p != '\n' && *p != '\r') {
    ++p;
  }
  return p;
}

// What "\c" stands for in a string: a control character for b, f, n, r, t
// and v, and `c` itself for any other character.
char controlEscaped(int c) {
  static const char kControls[] = "b\bf\fn\nr\rt\tv\v";
  for (const char* p = kControls; *p != '\0'; p += 2) {
    if (*p == c) return p[1];
  }
  return static_cast<char>(c);
}

// The first bytes of a string, a key or a number: enough to compare with
// the few names the reader looks for, and to show a species.
class ShortText {
 public:
  // Bytes past the limit are dropped, but one more is kept to mark the text
  // as cut, so that it equals no short name.
  void push(char c) {
    if (size_ <= kKeptBytes) bytes_[size_++] = c;
  }
  void append(const char* data, size_t size) {
    size = std::min(size, kKeptBytes + 1 - size_);
    memcpy(bytes_ + size_, data, size);
    size_ += size;
  }
  // Appends code point `code` as UTF-8.
  void pushCodePoint(uint32_t code) {
    if (code < 0x80) {
      push(static_cast<char>(code));
    } else if (code < 0x800) {
      push(static_cast<char>(0xc0 | (code >> 6)));
      push(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      push(static_cast<char>(0xe0 | (code >> 12)));
      push(static_cast<char>(0x80 | ((code >> 6) & 0x3f)));
      push(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }
  size_t size() const { return size_; }
  std::string_view view() const { return std::string_view(bytes_, size_); }
  bool operator==(std::string_view name) const { return view() == name; }
  // The text as it is shown: a cut one ends in "...".
  std::string shown() const {
    if (size_ <= kKeptBytes) return std::string(bytes_, size_);
    return std::string(bytes_, kKeptBytes) + "...";
  }

 private:
  char bytes_[kKeptBytes + 1];
  size_t size_ = 0;
};

// What a parsed value was, as far as the reader needs to know.
struct Value {
  enum Kind { kOther, kString, kNumber, kTrue, kObject, kList } kind = kOther;
  // A string's first bytes or a number as written, where the context asks
  // for them.
  ShortText text;
  bool zero = false;       // A number whose value is 0.
  bool isEntry = false;    // An object that is an entry.
  bool isCamp = false;     // An animation element named "camp".
  uint64_t closeLine = 0;  // The line of an object's closing '}'.
};

// An object that is an element of a list: it is an entry if it turns out
// to have a Metadata object with a numeric Species.
struct Candidate {
  explicit Candidate(Place* entryFields) : fields(entryFields) {}
  uint64_t line = 0;
  uint64_t column = 0;
  bool hasSpecies = false;
  bool hasAnimations = false;
  bool hasCamp = false;
  Place* fields;  // Filled in as the object is read.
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
  // Set for a list element: where its fields go, should it be an entry.
  Place* entryFields = nullptr;
  bool keepText = false;  // The value's text is wanted.
};

class Reader {
 public:
  Reader(ByteSource* source, PlaceSink* sink, TableError* error,
         const ReadOptions& options)
      : source_(source),
        sink_(sink),
        error_(error),
        ahead_(options.ahead),
        quickEntries_(options.quickEntries),
        probeLine_(options.probeLine),
        buffer_(static_cast<char*>(aligned_alloc(kPageSize, kBufferSize))) {
    if (buffer_ == nullptr) throw std::bad_alloc();
    // The plain scan loads bytes past the end of what was read.
    memset(buffer_.get(), 0, kBufferSize);
  }

  bool read(TableSummary* summary);

 private:
  // The next byte, or kEnd at the end of the table (or after a read error).
  int peek() {
    if (pos_ < end_ || fill(1))
      return static_cast<unsigned char>(buffer_[pos_]);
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
  // Skips the spaces, tabs, carriage returns and newlines that come next in
  // the buffer; returns whether there was a newline among them.
  bool skipBlanks();
  // Takes the "\n" that is the next byte.
  void takeNewline() {
    ++pos_;
    ++line_;
    lineStart_ = base_ + pos_;
  }
  // The table offset of the next byte.
  uint64_t offset() const { return base_ + pos_ + skipped_; }
  uint64_t column() const { return offset() - lineStart_ + 1; }
  // Makes at least `want` bytes ready at pos_, unless the table ends first.
  bool fill(size_t want);
  // Takes the next `count` bytes, whose line ends the caller has counted;
  // those past the buffer are not read but skipped by the source, when
  // bytes are next wanted.
  void skip(uint64_t count);

  // Records a fault at the next byte (or at `line`:`column`) and returns
  // false. Only the first fault counts.
  bool fault(const std::string& expected);
  bool faultAt(uint64_t line, uint64_t column, const std::string& expected,
               const std::string& found);
  std::string describeNext();

  // Skips white space and comments. When `lineEnds` is given, sets it to
  // whether the line goes on with nothing but them: the first "\n" met is
  // not inside a block comment, or the table ends first.
  bool skipSpace(bool* lineEnds) {
    // Most calls find the next token right there, or after one space.
    size_t at = pos_;
    if (at < end_ && buffer_[at] == ' ') ++at;
    if (at < end_ &&
        !kSpaceBytes.mayStart[static_cast<unsigned char>(buffer_[at])]) {
      pos_ = at;
      if (lineEnds != nullptr) *lineEnds = false;
      return true;
    }
    // Then a line end and the next line's indentation.
    if (end_ - at > 17 && buffer_[at] == '\n') {
      const size_t next = at + 1 + leadingSpaces(buffer_.get() + at + 1);
      if (!kSpaceBytes.mayStart[static_cast<unsigned char>(buffer_[next])]) {
        if (gap_ != nullptr) noteOpenLines(gap_, line_, line_);
        ++line_;
        lineStart_ = base_ + at + 1;
        pos_ = next;
        if (lineEnds != nullptr) *lineEnds = true;
        return true;
      }
    }
    return skipSpaceInFull(lineEnds);
  }
  bool skipSpaceInFull(bool* lineEnds);
  // Skips the white space and comments after a separator, as skipSpace
  // does, and notes in *gap which of their lines are open.
  bool skipGap(Gap* gap) {
    gap_ = gap;
    const bool skipped = skipSpace(nullptr);
    gap_ = nullptr;
    return skipped;
  }
  // Lines `first` to `last` of `gap` end outside comments.
  void noteOpenLines(Gap* gap, uint64_t first, uint64_t last) const;
  bool skipBlockComment(bool* decided, bool* lineEnds);
  void skipLineComment();
  // The length of a Unicode white space character at pos_, or 0.
  size_t unicodeSpaceLength();

  bool parseValue(const Context& context, int depth, Value* value);
  bool parseObject(const Context& context, int depth, Value* value);
  bool parseArray(const Context& context, int depth, Value* value);
  bool parseMember(const Context& context, Candidate* self, int depth,
                   Value* object);
  bool parseKey(ShortText* kept);
  bool parseString(ShortText* kept);
  bool parseEscape(ShortText* kept);
  bool parseHex(int digits, uint32_t* code);
  bool parseNumber(Value* value);
  bool parseDigits(Value* value, bool required);
  bool parseWord(ShortText* kept);

  bool readPlainEntry(Place* fields, Value* value, Separator* separator);
  bool hand(const Place& place);

  ByteSource* source_;
  PlaceSink* sink_;
  TableError* error_;
  EntriesAhead* ahead_;
  bool quickEntries_;
  const uint64_t probeLine_;
  Gap* gap_ = nullptr;   // The gap being skipped, if any.
  bool failed_ = false;  // A fault or a read error is recorded.
  bool readFailed_ = false;
  std::string readError_;

  struct FreeBuffer {
    void operator()(char* p) const { free(p); }
  };
  // Starts on a page, and reads land on the page offset they have in the
  // table, so that the kernel's copies never straddle pages: a buffer 16
  // bytes off a page made every read several times slower.
  std::unique_ptr<char[], FreeBuffer> buffer_;
  size_t pos_ = 0;
  size_t end_ = 0;
  uint64_t base_ = 0;     // The table offset of buffer_[0].
  uint64_t skipped_ = 0;  // Bytes after the buffer's to skip, not read.
  bool ended_ = false;
  uint64_t line_ = 1;
  uint64_t lineStart_ = 0;  // The table offset where the line starts.

  uint64_t entries_ = 0;
  uint64_t entryListLine_ = 0;  // The line of the entry list's '['.

  // After the plain scan gives up on an entry, the next `plainSkips_`
  // entries go straight to the careful reader; the gap doubles with each
  // miss in a row, so that a table written another way costs little more.
  uint32_t plainMisses_ = 0;
  uint32_t plainSkips_ = 0;
};

bool Reader::fill(size_t want) {
  if (end_ - pos_ >= want) return true;
  if (ended_) return false;
  if (skipped_ > 0) {
    if (!source_->skip(skipped_, &readError_)) {
      readFailed_ = ended_ = true;
      return false;
    }
    base_ += skipped_;
    skipped_ = 0;
  }
  // The bytes not yet taken move to where the next read lands on the page
  // offset it has in the table.
  const size_t kept = end_ - pos_;
  const uint64_t next = base_ + end_;  // The table offset read next.
  const size_t start = static_cast<size_t>((next - kept) % kPageSize);
  memmove(buffer_.get() + start, buffer_.get() + pos_, kept);
  base_ = next - kept - start;
  pos_ = start;
  end_ = start + kept;
  while (end_ - pos_ < want && !ended_) {
    size_t got = 0;
    if (!source_->read(buffer_.get() + end_, kBlockSize, &got, &readError_)) {
      readFailed_ = true;
      got = 0;
    }
    end_ += got;
    ended_ = got == 0;
  }
  return end_ - pos_ >= want;
}

void Reader::skip(uint64_t count) {
  const size_t buffered = static_cast<size_t>(
      std::min<uint64_t>(count, static_cast<uint64_t>(end_ - pos_)));
  pos_ += buffered;
  skipped_ += count - buffered;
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
    return (c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf ? 3
                                                                           : 0;
  }
  if (a == 0xe2) return b == 0x81 && c == 0x9f ? 3 : 0;
  if (a == 0xe3) return b == 0x80 && c == 0x80 ? 3 : 0;
  if (a == 0xef) return b == 0xbb && c == 0xbf ? 3 : 0;  // Byte order mark.
  return 0;
}

bool Reader::skipBlanks() {
  const char* p = buffer_.get() + pos_;
  const char* const end = buffer_.get() + end_;
  bool newline = false;
#if defined(__SSE2__)
  const __m128i spaces = _mm_set1_epi8(' ');
  const __m128i tabs = _mm_set1_epi8('\t');
  const __m128i returns = _mm_set1_epi8('\r');
  const __m128i newlines = _mm_set1_epi8('\n');
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned lineEnds = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newlines)));
    const unsigned blanks =
        lineEnds | static_cast<unsigned>(_mm_movemask_epi8(
                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, spaces),
                                                 _mm_cmpeq_epi8(bytes, tabs)),
                                    _mm_cmpeq_epi8(bytes, returns))));
    const unsigned others = ~blanks & 0xffff;
    const int run = others != 0 ? __builtin_ctz(others) : 16;
    const unsigned crossed = lineEnds & ((1u << run) - 1);
    if (crossed != 0) {
      newline = true;
      const uint64_t firstLine = line_;
      const int last = 31 - __builtin_clz(crossed);
      // Usually one newline: a loop beats a popcount call on a processor
      // the compiler may not assume has the instruction.
      for (unsigned left = crossed; left != 0; left &= left - 1) ++line_;
      if (gap_ != nullptr) noteOpenLines(gap_, firstLine, line_ - 1);
      lineStart_ = base_ + static_cast<uint64_t>(p - buffer_.get()) +
                   static_cast<uint64_t>(last) + 1;
    }
    p += run;
    if (others != 0) {
      pos_ = static_cast<size_t>(p - buffer_.get());
      return newline;
    }
  }
#endif
  for (; p < end; ++p) {
    if (*p == '\n') {
      newline = true;
      if (gap_ != nullptr) noteOpenLines(gap_, line_, line_);
      ++line_;
      lineStart_ = base_ + static_cast<uint64_t>(p - buffer_.get()) + 1;
    } else if (*p != ' ' && *p != '\t' && *p != '\r') {
      break;
    }
  }
  pos_ = static_cast<size_t>(p - buffer_.get());
  return newline;
}

void Reader::noteOpenLines(Gap* gap, uint64_t first, uint64_t last) const {
  if (gap->firstOpen == 0) gap->firstOpen = first;
  gap->lastOpen = last;
  if (probeLine_ == 0) return;
  if (first <= probeLine_ && probeLine_ <= last) {
    gap->holdsProbe = gap->probeOpen = true;
  }
  if (first < probeLine_) {
    gap->openBeforeProbe = std::min(last, probeLine_ - 1);
  }
  if (last > probeLine_ && gap->openAfterProbe == 0) {
    gap->openAfterProbe = std::max(first, probeLine_ + 1);
  }
}

bool Reader::skipSpaceInFull(bool* lineEnds) {
  bool decided = lineEnds == nullptr;
  for (;;) {
    // The common case, indentation and line ends, goes in bulk.
    if (skipBlanks() && !decided) *lineEnds = decided = true;
    // Most runs end at the next token, still inside the buffer.
    if (pos_ < end_ &&
        !kSpaceBytes.mayStart[static_cast<unsigned char>(buffer_[pos_])]) {
      if (!decided) *lineEnds = false;
      return true;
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
      if (gap_ != nullptr && line_ == probeLine_) gap_->holdsProbe = true;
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
    return parseString(context.keepText ? &value->text : nullptr);
  }
  if (isDigit(c) || c == '-' || c == '+' || c == '.') {
    return parseNumber(value);
  }
  if (isWordStart(c)) {
    const uint64_t line = line_, col = column();
    ShortText word;
    parseWord(&word);
    if (word == "true") {
      value->kind = Value::kTrue;
    } else if (word == "Infinity" || word == "NaN") {
      value->kind = Value::kNumber;
      value->text = word;
    } else if (!(word == "false") && !(word == "null")) {
      return faultAt(line, col, "a value", "'" + word.shown() + "'");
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
  Candidate candidate(context.entryFields);
  Candidate* self = context.entryFields != nullptr ? &candidate : nullptr;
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
                         candidate.fields->species + " (lines " +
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
  candidate.fields->lgpe = candidate.hasAnimations && !candidate.hasCamp;
  return !failed_;
}

bool Reader::parseMember(const Context& context, Candidate* self, int depth,
                         Value* object) {
  // Only entries and their parts have keys worth looking at.
  const bool wanted = self != nullptr || context.role != Context::kPlain;
  Key key = Key::kOther;
  // Most keys are plain words inside the buffer: look at them where they
  // lie, before anything moves the buffer.
  const char* const start = buffer_.get() + pos_;
  const char* const end = buffer_.get() + end_;
  const char* p = start;
  if (p < end && isWordStart(static_cast<unsigned char>(*p))) {
    while (p < end && kWordBytes.part[static_cast<unsigned char>(*p)]) ++p;
  }
  if (p > start && p < end && *p != '\\') {
    if (wanted) key = keyOf(std::string_view(start, p - start));
    pos_ += static_cast<size_t>(p - start);
  } else {
    ShortText text;
    if (!parseKey(&text)) return false;
    if (wanted) key = keyOf(text.view());
  }
  if (!skipSpace(nullptr)) return false;
  if (peek() != ':') return fault("':' after the key");
  take();
  if (!skipSpace(nullptr)) return false;

  Context inner;
  inner.enclosing = self != nullptr ? self : context.enclosing;
  inner.keepText = context.role == Context::kMetadata ||
                   (context.role == Context::kAnimation && key == Key::kName);
  if (self != nullptr && key == Key::kMetadata) {
    // A later Metadata replaces an earlier one, as it does for any reader
    // that keeps the last of two equal keys.
    inner.role = Context::kMetadata;
    inner.owner = self;
    self->hasSpecies = false;
    *self->fields = Place();
  } else if (self != nullptr && key == Key::kAnimations) {
    inner.role = Context::kAnimations;
    inner.owner = self;
    self->hasAnimations = self->hasCamp = false;
  }
  Value value;
  if (!parseValue(inner, depth + 1, &value)) return false;

  if (context.role == Context::kMetadata) {
    Place* fields = context.owner->fields;
    switch (key) {
      case Key::kSpecies:
        context.owner->hasSpecies = value.kind == Value::kNumber;
        fields->species = value.text.shown();
        break;
      case Key::kGender:
        fields->female = value.kind == Value::kString && value.text == "Female";
        break;
      case Key::kShiny:
        fields->shiny = value.kind == Value::kTrue;
        break;
      case Key::kForm:
        fields->form = value.kind == Value::kNumber && !value.zero
                           ? value.text.shown()
                           : "";
        break;
      default:
        break;
    }
  } else if (context.role == Context::kAnimation && key == Key::kName) {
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
  Gap openGap;
  if (!skipGap(&openGap)) return false;

  // An entry list lies inside no list element: entries further in are
  // inside another entry, or inside an element that should be one.
  const bool mayHoldEntries = context.enclosing == nullptr;
  bool isEntryList = false;
  bool sawOther = false;  // An element that is not an entry.
  uint64_t otherLine = 0, otherColumn = 0;
  uint64_t placeLine = openLine;  // The last line of the place before.

  Place place;
  Context inner;
  inner.entryFields = &place;
  inner.enclosing = context.enclosing;
  if (context.role == Context::kAnimations) {
    inner.role = Context::kAnimation;
    inner.owner = context.owner;
  }
  // Set when the scan ahead saw that the next element is an entry.
  bool nextIsEntry = false;
  for (;;) {
    if (!nextIsEntry && peek() == ']') break;
    nextIsEntry = false;
    const uint64_t line = line_, col = column();
    Value element;
    place = Place();
    Separator separator;
    const bool plain = quickEntries_ && mayHoldEntries &&
                       depth + kPlainMaxDepth < kMaxDepth &&
                       readPlainEntry(&place, &element, &separator);
    if (!plain && !parseValue(inner, depth + 1, &element)) return false;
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
        outer->innerSpecies = place.species;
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
      header.gap = openGap;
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

    place.firstLine = std::min(placeLine + 1, line);
    if (separator.known) {
      // A ',' among blanks, and the next entry: no need to read them.
      line_ += separator.newlinesBefore;
      place.lastLine = line_;
      line_ += separator.newlinesAfter;
      if (separator.newlinesAfter > 0) {
        noteOpenLines(&place.gap, line_ - separator.newlinesAfter, line_ - 1);
      }
      if (separator.newlinesBefore + separator.newlinesAfter > 0) {
        lineStart_ = offset() + separator.lineStart;
      }
      skip(separator.size);
      if (isEntryList && !hand(place)) return false;
      placeLine = place.lastLine;
      nextIsEntry = true;
      continue;
    }
    bool closeLineEnds = true;
    if (!skipSpace(&closeLineEnds)) return false;
    if (peek() == ',') {
      place.lastLine = line_;
      take();
      if (!skipGap(&place.gap)) return false;
      if (isEntryList && !hand(place)) return false;
      placeLine = place.lastLine;
      continue;
    }
    if (peek() != ']') return fault("',' or ']'");
    place.lastLine = element.closeLine;
    place.hasComma = false;
    place.closeLineEnds = closeLineEnds;
    if (isEntryList && !hand(place)) return false;
  }
  take();
  return !failed_;
}

bool Reader::parseKey(ShortText* kept) {
  int c = peek();
  if (c == '"' || c == '\'') return parseString(kept);
  if (!isWordStart(c) && c != '\\') return fault("a key or '}'");
  for (;;) {
    const char* const start = buffer_.get() + pos_;
    const char* const end = buffer_.get() + end_;
    const char* p = start;
    while (p < end && kWordBytes.part[static_cast<unsigned char>(*p)]) ++p;
    kept->append(start, static_cast<size_t>(p - start));
    pos_ += static_cast<size_t>(p - start);
    c = peek();
    if (isWordPart(c)) continue;  // The key goes on in the next block.
    if (c != '\\') return true;
    take();
    if (peek() != 'u') return fault("'u' after '\\' in a key");
    take();
    uint32_t code = 0;
    if (!parseHex(4, &code)) return false;
    kept->pushCodePoint(code);
  }
}

bool Reader::parseString(ShortText* kept) {
  const uint64_t line = line_, col = column();
  const char quote = buffer_[pos_];
  take();
  for (;;) {
    // Most of a table is in strings: scan them in bulk.
    const char* const start = buffer_.get() + pos_;
    const char* const p = findStringStop(start, buffer_.get() + end_, quote);
    if (kept != nullptr) kept->append(start, static_cast<size_t>(p - start));
    pos_ += static_cast<size_t>(p - start);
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
      if (kept != nullptr) kept->push(static_cast<char>(c));
      take();
    }
  }
}

bool Reader::parseEscape(ShortText* kept) {
  ShortText ignored;
  if (kept == nullptr) kept = &ignored;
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
      kept->pushCodePoint(code);
      return true;
    }
    case '0':
      if (isDigit(peekAhead(1))) {
        take();
        return fault("no digit after \"\\0\"");
      }
      kept->push('\0');
      break;
    default:
      if (isDigit(c)) return fault("an escape sequence");
      if (c == 0xe2 && peekAhead(1) == 0x80 &&
          (peekAhead(2) == 0xa8 || peekAhead(2) == 0xa9)) {
        pos_ += 3;  // A line continuation at a line or paragraph separator.
        return true;
      }
      kept->push(controlEscaped(c));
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
  ShortText* text = &value->text;
  int c = peek();
  if (c == '+' || c == '-') {
    text->push(static_cast<char>(c));
    take();
    c = peek();
  }
  if (c == 'I' || c == 'N') {
    const uint64_t line = line_, col = column();
    ShortText word;
    parseWord(&word);
    if (!(word == "Infinity") && !(word == "NaN")) {
      return faultAt(line, col, "a digit, \"Infinity\" or \"NaN\"",
                     "'" + word.shown() + "'");
    }
    text->append(c == 'I' ? "Infinity" : "NaN", c == 'I' ? 8 : 3);
    value->zero = false;
    return true;
  }
  if (c == '0' && (peekAhead(1) == 'x' || peekAhead(1) == 'X')) {
    text->push('0');
    text->push(static_cast<char>(peekAhead(1)));
    pos_ += 2;
    if (!isHexDigit(peek())) return fault("a hex digit");
    for (c = peek(); isHexDigit(c); c = peek()) {
      value->zero = value->zero && c == '0';
      text->push(static_cast<char>(c));
      take();
    }
  } else {
    const bool leadingDot = c == '.';
    if (!leadingDot && !isDigit(c)) return fault("a digit");
    if (c == '0') {
      text->push('0');
      take();  // A leading zero stands alone.
    } else if (!leadingDot) {
      parseDigits(value, true);
    }
    if (peek() == '.') {
      text->push('.');
      take();
      if (!parseDigits(value, leadingDot)) return false;
    }
    c = peek();
    if (c == 'e' || c == 'E') {
      text->push(static_cast<char>(c));
      take();
      c = peek();
      if (c == '+' || c == '-') {
        text->push(static_cast<char>(c));
        take();
      }
      const bool zero = value->zero;  // The exponent does not make it 0.
      if (!parseDigits(value, true)) return false;
      value->zero = zero;
    }
  }
  if (isWordPart(peek())) return fault("the end of the number");
  return true;
}

bool Reader::parseDigits(Value* value, bool required) {
  if (required && !isDigit(peek())) return fault("a digit");
  for (int c = peek(); isDigit(c); c = peek()) {
    value->zero = value->zero && c == '0';
    value->text.push(static_cast<char>(c));
    take();
  }
  return true;
}

bool Reader::parseWord(ShortText* kept) {
  for (int c = peek(); isWordPart(c); c = peek()) {
    kept->push(static_cast<char>(c));
    take();
  }
  return true;
}

// Reads an entry the quick way, or takes what the scan ahead found of it,
// when it is written the plain way; returns false, having taken nothing,
// when it is not. Sets *separator when the scan ahead saw the next entry
// follow.
bool Reader::readPlainEntry(Place* fields, Value* value, Separator* separator) {
  PlainEntry entry;
  const uint64_t start = offset();
  // The scan ahead looks at the table's bytes before the reader does.
  if (ahead_ == nullptr || !ahead_->take(start, &entry, separator)) {
    if (peek() != '{') return false;
    if (plainSkips_ > 0) {
      --plainSkips_;
      return false;
    }
    fill(kPlainWindow);  // As much of it as the table still has.
    if (!scanPlainEntry(buffer_.get() + pos_, buffer_.get() + end_, &entry)) {
      plainMisses_ = std::min<uint32_t>(2 * plainMisses_ + 1, 1024);
      plainSkips_ = plainMisses_;
      return false;
    }
    plainMisses_ = 0;
  }
  line_ += entry.newlines;
  if (entry.newlines > 0) lineStart_ = start + entry.lineStart;
  skip(entry.size);
  value->kind = Value::kObject;
  value->isEntry = true;
  value->closeLine = line_;
  *fields = std::move(entry.fields);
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
    error_->noEntryList = true;
    return fault(
        "a list of entries (objects with a Metadata object that has "
        "a numeric Species)");
  }
  summary->entries = entries_;
  // A last line without "\n" is a line too.
  summary->lines = line_ - 1 + (lineStart_ < base_ + end_ ? 1 : 0);
  return true;
}

}  // namespace

bool ByteSource::skip(uint64_t count, std::string* err) {
  char scratch[4096];
  while (count > 0) {
    size_t got = 0;
    if (!read(scratch, std::min<uint64_t>(count, sizeof scratch), &got, err)) {
      return false;
    }
    if (got == 0) break;
    count -= got;
  }
  return true;
}

bool FileSource::read(char* buffer, size_t capacity, size_t* size,
                      std::string* err) {
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, capacity);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = strerror(errno);
      return false;
    }
    *size = static_cast<size_t>(got);
    return true;
  }
}

bool PreadSource::read(char* buffer, size_t capacity, size_t* size,
                       std::string* err) {
  for (;;) {
    const ssize_t got =
        ::pread(fd_, buffer, capacity, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = strerror(errno);
      return false;
    }
    offset_ += static_cast<uint64_t>(got);
    *size = static_cast<size_t>(got);
    return true;
  }
}

bool PreadSource::skip(uint64_t count, std::string*) {
  offset_ += count;
  return true;
}

bool FileSource::skip(uint64_t count, std::string* err) {
  if (lseek(fd_, static_cast<off_t>(count), SEEK_CUR) >= 0) return true;
  if (errno == ESPIPE) return ByteSource::skip(count, err);
  *err = strerror(errno);
  return false;
}

bool readTable(ByteSource* source, PlaceSink* sink, TableSummary* summary,
               TableError* error, const ReadOptions& options) {
  Reader reader(source, sink, error, options);
  return reader.read(summary);
}

}  // namespace add_entry
