#include "reader/plain_entry.h"

#include <string.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <string>

namespace add_entry {

Key keyOf(std::string_view key) {
  switch (key.size()) {
    case 4:
      if (key == "Form") return Key::kForm;
      if (key == "Name") return Key::kName;
      break;
    case 5:
      if (key == "Shiny") return Key::kShiny;
      break;
    case 6:
      if (key == "Gender") return Key::kGender;
      break;
    case 7:
      if (key == "Species") return Key::kSpecies;
      break;
    case 8:
      if (key == "Metadata") return Key::kMetadata;
      break;
    case 10:
      if (key == "Animations") return Key::kAnimations;
      break;
  }
  return Key::kOther;
}

namespace {

constexpr size_t kWindow = 64;

// A bit for each of the 64 bytes from a window's start, by class.
struct Window {
  uint64_t blank;       // ' ', '\t', '\r', '\n'
  uint64_t newline;     // '\n'
  uint64_t lineEnd;     // '\n', '\r'
  uint64_t structural;  // '{', '}', '[', ']', ':', ','
  uint64_t quote;       // '"'
  uint64_t backslash;   // '\\'
  uint64_t word;        // Letters, digits, '_' and '$'
};

// The bits of offsets [0, n); n <= 64.
uint64_t below(size_t n) {
  return n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
}

size_t lowestBit(uint64_t bits) {
  return static_cast<size_t>(__builtin_ctzll(bits));
}

// Each bit becomes the parity of the bits up to it: set inside a string
// that opens at one quote and closes at the next.
uint64_t prefixParity(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

#if defined(__x86_64__)
// The 16-byte version: every x86-64 processor has SSE2.
uint64_t maskOf(const __m128i (&parts)[4]) {
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    mask |= static_cast<uint64_t>(
                static_cast<uint32_t>(_mm_movemask_epi8(parts[i])))
            << (16 * i);
  }
  return mask;
}

// Whether each byte is in [low, low + count), for count < 128.
__m128i inRange(__m128i v, char low, int count) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(low));
  return _mm_cmplt_epi8(_mm_add_epi8(shifted, _mm_set1_epi8(-128)),
                        _mm_set1_epi8(static_cast<char>(-128 + count)));
}

Window classifyNarrow(const char* p) {
  __m128i blank[4], newline[4], lineEnd[4], structural[4], quote[4],
      backslash[4], word[4];
  for (int i = 0; i < 4; ++i) {
    const __m128i v = _mm_loadu_si128(
        reinterpret_cast<const __m128i*>(p + ptrdiff_t{16} * i));
    // '[' and ']' are '{' and '}' without the 0x20 bit.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    newline[i] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    lineEnd[i] =
        _mm_or_si128(newline[i], _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
    blank[i] =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))),
                     lineEnd[i]);
    structural[i] =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                  _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')),
                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(','))));
    quote[i] = _mm_cmpeq_epi8(v, _mm_set1_epi8('"'));
    backslash[i] = _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'));
    word[i] = _mm_or_si128(
        _mm_or_si128(inRange(folded, 'a', 26), inRange(v, '0', 10)),
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')),
                     _mm_cmpeq_epi8(v, _mm_set1_epi8('$'))));
  }
  return Window{maskOf(blank),      maskOf(newline), maskOf(lineEnd),
                maskOf(structural), maskOf(quote),   maskOf(backslash),
                maskOf(word)};
}

// The 64-byte version, for processors with AVX-512BW.
__attribute__((target("avx512bw"))) Window classifyWide(const char* p) {
  const __m512i v = _mm512_loadu_si512(p);
  const __m512i folded = _mm512_or_si512(v, _mm512_set1_epi8(0x20));
  Window w;
  w.newline = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  w.lineEnd = w.newline | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  w.blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' ')) |
            _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\t')) | w.lineEnd;
  w.structural = _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('{')) |
                 _mm512_cmpeq_epi8_mask(folded, _mm512_set1_epi8('}')) |
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(':')) |
                 _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(','));
  w.quote = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('"'));
  w.backslash = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\\'));
  const __m512i letter = _mm512_sub_epi8(folded, _mm512_set1_epi8('a'));
  const __m512i digit = _mm512_sub_epi8(v, _mm512_set1_epi8('0'));
  w.word = _mm512_cmplt_epu8_mask(letter, _mm512_set1_epi8(26)) |
           _mm512_cmplt_epu8_mask(digit, _mm512_set1_epi8(10)) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('_')) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('$'));
  return w;
}

using Classify = Window (*)(const char*);
const Classify kClassify =
    __builtin_cpu_supports("avx512bw") ? classifyWide : classifyNarrow;
#else
// Byte by byte, elsewhere.
Window classifyBytes(const char* p) {
  Window w = {};
  for (size_t i = 0; i < kWindow; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    const uint64_t bit = uint64_t{1} << i;
    if (c == '\n') w.newline |= bit;
    if (c == '\n' || c == '\r') w.lineEnd |= bit;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') w.blank |= bit;
    if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      w.structural |= bit;
    }
    if (c == '"') w.quote |= bit;
    if (c == '\\') w.backslash |= bit;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '_' || c == '$') {
      w.word |= bit;
    }
  }
  return w;
}

constexpr auto kClassify = classifyBytes;
#endif

// Walks the tokens of [begin, end) a window of 64 bytes at a time, each
// window classified once. Strings are told apart by the parity of the
// quotes before them; an escape, or a line end inside a string, ends what
// the scan can read.
class Cursor {
 public:
  Cursor(const char* begin, const char* end) : begin_(begin), end_(end) {
    enter(kClassify(begin));
  }

  // Where the next token starts, or nullptr when the scan must give up:
  // the text stops at `end` or at what the scan cannot read.
  const char* next() {
    while (pending_ == 0) {
      if (limited_) return nullptr;
      passLineEnds(kWindow);
      at_ += kWindow;
      enter(haveAhead_ ? ahead_ : kClassify(at_));
      haveAhead_ = false;
    }
    const size_t i = lowestBit(pending_);
    pending_ &= pending_ - 1;
    token_ = i;
    return at_ + i;
  }

  // The length of the word that starts at the last token; 0 when it runs
  // past the next window. Sets *name when it is made of letters, digits,
  // '_' and '$' alone.
  size_t wordSize(bool* name) {
    const uint64_t after = ~below(token_);
    const uint64_t stops =
        (window_.blank | window_.structural | window_.quote) & after;
    if (stops != 0) {
      const uint64_t run = below(lowestBit(stops)) & after;
      *name = (window_.word & run) == run;
      return lowestBit(stops) - token_;
    }
    if (!aheadReadable()) return 0;
    const Window& later = ahead();
    const uint64_t laterStops = later.blank | later.structural | later.quote;
    if (laterStops == 0) return 0;
    const uint64_t laterRun = below(lowestBit(laterStops));
    *name =
        (window_.word & after) == after && (later.word & laterRun) == laterRun;
    return kWindow - token_ + lowestBit(laterStops);
  }

  // The text of the string that opens at the last token, if it closes
  // within the next window; else a text that is no name, longer than any.
  std::string_view stringText() {
    const char* text = at_ + token_ + 1;
    const uint64_t quotes = window_.quote & ~below(token_ + 1);
    if (quotes != 0) {
      return std::string_view(text, lowestBit(quotes) - token_ - 1);
    }
    // A longer one is compared by its size alone, and is never read.
    const std::string_view tooLong(text, 2 * kWindow);
    if (!aheadReadable()) return tooLong;
    const uint64_t laterQuotes = ahead().quote;
    if (laterQuotes == 0) return tooLong;
    return std::string_view(text,
                            kWindow - token_ - 1 + lowestBit(laterQuotes));
  }

  // Ends the scan just past the last token, a byte long.
  void finish(PlainEntry* entry) {
    passLineEnds(token_ + 1);
    entry->size = static_cast<size_t>(at_ - begin_) + token_ + 1;
    entry->newlines = newlines_;
    entry->lineStart = lineStart_;
  }

 private:
  void enter(const Window& w) {
    window_ = w;
    const uint64_t inString = prefixParity(w.quote) ^ inStringCarry_;
    inStringCarry_ =
        static_cast<uint64_t>(static_cast<int64_t>(inString) >> 63);
    const uint64_t stringBytes = inString | w.quote;
    const uint64_t other = ~(w.blank | w.structural | stringBytes);
    const uint64_t starts = (w.structural & ~stringBytes) |
                            (w.quote & inString) |
                            (other & ~((other << 1) | otherCarry_));
    otherCarry_ = other >> 63;
    // What follows an escape, a line end in a string or the end of the
    // text is not read.
    uint64_t readable = ~uint64_t{0};
    const uint64_t unreadable = w.backslash | (w.lineEnd & inString);
    if (unreadable != 0) readable = below(lowestBit(unreadable));
    if (static_cast<size_t>(end_ - at_) < kWindow) {
      readable &= below(static_cast<size_t>(end_ - at_));
    }
    limited_ = readable != ~uint64_t{0};
    pending_ = starts & readable;
  }
  // Whether the next window may be loaded: the scan loads at most
  // kPlainScanOverread bytes past end_.
  bool aheadReadable() const {
    return static_cast<size_t>(end_ - at_) >= kWindow;
  }
  const Window& ahead() {
    if (!haveAhead_) {
      ahead_ = kClassify(at_ + kWindow);
      haveAhead_ = true;
    }
    return ahead_;
  }
  void passLineEnds(size_t count) {
    uint64_t passed = window_.newline & below(count);
    if (passed == 0) return;
    lineStart_ = static_cast<size_t>(at_ - begin_) + 64 -
                 static_cast<size_t>(__builtin_clzll(passed));
    for (; passed != 0; passed &= passed - 1) ++newlines_;
  }

  const char* const begin_;
  const char* const end_;
  const char* at_ = begin_;  // The window's start.
  Window window_;
  Window ahead_;  // The next window, once a token reached into it.
  bool haveAhead_ = false;
  uint64_t inStringCarry_ = 0;  // All ones when a string runs on.
  uint64_t otherCarry_ = 0;     // 1 when a word runs on.
  uint64_t pending_ = 0;        // Where the tokens not yet taken start.
  bool limited_ = false;        // The window is the last the scan reads.
  size_t token_ = 0;            // Where the last token starts.
  uint64_t newlines_ = 0;
  size_t lineStart_ = 0;
};

// What the value being read is to the entry.
enum Role : uint8_t {
  kEntry,       // The entry itself.
  kMetadata,    // Its Metadata object.
  kAnimations,  // Its Animations list.
  kAnimation,   // An object in that list.
  kOther,
};

// A list or object being read; set as it is entered.
struct Frame {
  bool object;
  Role role;
  Key key;    // The member being read, in an object.
  bool camp;  // An animation named "camp".
};

// An integer as JSON writes it: "-"? ("0" | [1-9][0-9]*).
bool isPlainInteger(std::string_view text, bool* zero) {
  size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (i == text.size() || text.size() > kKeptBytes) return false;
  if (text[i] == '0') {
    *zero = true;
    return i + 1 == text.size();
  }
  *zero = false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

class EntryScan {
 public:
  EntryScan(const char* begin, const char* end) : cursor_(begin, end) {}
  bool run(PlainEntry* entry);

 private:
  enum Expect { kKey, kColon, kValue, kElement, kSeparator };
  enum Kind { kString, kNumber, kTrue, kOtherScalar };

  bool takeKey(std::string_view key);
  bool takeAnimations(bool list);
  bool open(bool object);
  void close();
  bool scalar(Kind kind, std::string_view text, bool zero);
  // Whether the value about to be read is one the entry's fields take.
  bool wanted() const {
    const Frame& top = frames_[depth_ - 1];
    return top.object && top.role != kOther;
  }

  Cursor cursor_;
  Frame frames_[kPlainMaxDepth];
  int depth_ = 0;
  bool sawMetadata_ = false;
  bool sawAnimations_ = false;
  bool animationsList_ = false;
  bool camp_ = false;
  bool species_ = false;
  Place fields_;
};

bool EntryScan::run(PlainEntry* entry) {
  const char* token = cursor_.next();
  if (token == nullptr || *token != '{') return false;
  frames_[0] = Frame{true, kEntry, Key::kOther, false};
  depth_ = 1;
  Expect expect = kKey;
  while ((token = cursor_.next()) != nullptr) {
    Frame* top = &frames_[depth_ - 1];
    switch (*token) {
      case ':':
        if (expect != kColon) return false;
        expect = kValue;
        break;
      case ',':
        if (expect != kSeparator) return false;
        expect = top->object ? kKey : kElement;
        break;
      case '{':
      case '[':
        if (expect != kValue && expect != kElement) return false;
        if (!open(*token == '{')) return false;
        expect = *token == '{' ? kKey : kElement;
        break;
      case '}':
      case ']':
        if (top->object != (*token == '}')) return false;
        if (expect != kSeparator && expect != (top->object ? kKey : kElement)) {
          return false;
        }
        close();
        if (depth_ == 0) {
          // Not an entry: the careful reader says why.
          if (!species_) return false;
          cursor_.finish(entry);
          fields_.lgpe = animationsList_ && !camp_;
          entry->fields = std::move(fields_);
          return true;
        }
        expect = kSeparator;
        break;
      case '"':
        if (expect == kKey) {
          if (!takeKey(cursor_.stringText())) return false;
          expect = kColon;
        } else if (expect == kValue || expect == kElement) {
          if (wanted() && !scalar(kString, cursor_.stringText(), false)) {
            return false;
          }
          expect = kSeparator;
        } else {
          return false;
        }
        break;
      default: {
        bool name = false;
        const size_t size = cursor_.wordSize(&name);
        const std::string_view word(token, size);
        if (expect == kKey) {
          // A word key is a name: no digit first, no escape, no comment.
          if (size == 0 || !name || (*token >= '0' && *token <= '9')) {
            return false;
          }
          if (!takeKey(word)) return false;
          expect = kColon;
          break;
        }
        if (expect != kValue && expect != kElement) return false;
        bool zero = false;
        Kind kind = kOtherScalar;
        if (word == "true") {
          kind = kTrue;
        } else if (isPlainInteger(word, &zero)) {
          kind = kNumber;
        } else if (word != "false" && word != "null") {
          return false;  // Other numbers and words, comments and the like.
        }
        if (wanted() && !scalar(kind, word, zero)) {
          return false;
        }
        expect = kSeparator;
        break;
      }
    }
  }
  return false;
}

bool EntryScan::takeKey(std::string_view key) {
  Frame& top = frames_[depth_ - 1];
  top.key = keyOf(key);
  // A Metadata further in may make an entry inside this one.
  return top.key != Key::kMetadata || top.role == kEntry;
}

// A second Animations would replace the first: left to the careful reader.
bool EntryScan::takeAnimations(bool list) {
  if (sawAnimations_) return false;
  sawAnimations_ = true;
  animationsList_ = list;
  return true;
}

bool EntryScan::open(bool object) {
  if (depth_ == kPlainMaxDepth) return false;
  Frame& parent = frames_[depth_ - 1];
  Role role = kOther;
  if (parent.role == kEntry && parent.key == Key::kMetadata) {
    // A second Metadata would replace the first: left to the careful reader.
    if (!object || sawMetadata_) return false;
    sawMetadata_ = true;
    role = kMetadata;
  } else if (parent.role == kEntry && parent.key == Key::kAnimations) {
    if (!takeAnimations(!object)) return false;
    if (!object) role = kAnimations;
  } else if (parent.role == kMetadata &&
             (parent.key == Key::kSpecies || parent.key == Key::kGender ||
              parent.key == Key::kShiny || parent.key == Key::kForm)) {
    return false;
  } else if (parent.role == kAnimations && object) {
    role = kAnimation;
  } else if (parent.role == kAnimation && parent.key == Key::kName) {
    parent.camp = false;
  }
  frames_[depth_++] = Frame{object, role, Key::kOther, false};
  return true;
}

void EntryScan::close() {
  const Frame& frame = frames_[--depth_];
  if (frame.role == kAnimation && frame.camp) camp_ = true;
}

// Takes a string, number, true, false or null; `text` is a string's text
// or a number as written, and `zero` is set for a number that is 0.
bool EntryScan::scalar(Kind kind, std::string_view text, bool zero) {
  Frame& top = frames_[depth_ - 1];
  switch (top.role) {
    case kEntry:
      if (top.key == Key::kMetadata) return false;
      return top.key != Key::kAnimations || takeAnimations(false);
    case kMetadata:
      switch (top.key) {
        case Key::kSpecies:
          if (kind != kNumber) return false;
          species_ = true;
          fields_.species = std::string(text);
          break;
        case Key::kGender:
          fields_.female = kind == kString && text == "Female";
          break;
        case Key::kShiny:
          fields_.shiny = kind == kTrue;
          break;
        case Key::kForm:
          fields_.form = kind == kNumber && !zero ? std::string(text) : "";
          break;
        default:
          break;
      }
      return true;
    case kAnimation:
      if (top.key == Key::kName) top.camp = kind == kString && text == "camp";
      return true;
    default:
      return true;
  }
}

}  // namespace

bool scanPlainEntry(const char* begin, const char* end, PlainEntry* entry) {
  EntryScan scan(begin, end);
  return scan.run(entry);
}

}  // namespace add_entry
