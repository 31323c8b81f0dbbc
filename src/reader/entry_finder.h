#ifndef ADD_ENTRY_READER_ENTRY_FINDER_H_
#define ADD_ENTRY_READER_ENTRY_FINDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/chunk_reading.h"
#include "reader/key_set.h"
#include "reader/lexer.h"
#include "reader/place.h"
#include "reader/read_end.h"

namespace add_entry {

// The parts of the reader's grammar: what the entry finder needs of each
// list and object and value the grammar reads. Candidates are numbered
// from 1 by their index in EntryFinder's list of them; 0 is none.

// The keys the entry finder looks for.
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

// What a value is to the object or list around it.
enum class Role : uint8_t {
  kPlain,
  kMetadata,    // The Metadata of `owner`.
  kAnimations,  // The Animations of `owner`.
  kAnimation,   // An element of that list.
};

// Where a value is read: its role, and the candidates it belongs to.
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
  // A constructor of its own rather than the default: a frame is made at
  // every list and object, and value-initialising it would zero it first
  // with a string store that is slow to start.
  Frame() {}  // NOLINT(modernize-use-equals-default)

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
  uint32_t candidate = 0;  // A list element's, still a candidate.
  bool isCamp = false;
  uint64_t closeLine = 0;  // The line of an object's '}'.
};

// Where the next value of `frame` is read.
Context contextIn(const Frame& frame);

// An object that is an element of a list: an entry, if it turns out to have
// a Metadata object with a numeric Species.
struct EntryCandidate {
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
  void reset(uint64_t at);
  // Takes the member `key` of its Metadata object, whose value, `value`,
  // has the text `text` and, for a number, `number`.
  void takeMetadata(Key key, const Value& value, const TokenText& text,
                    const NumberValue& number);
};

// The gap after the '[' of an open list that may hold entries, and, for the
// observer, its open lines: they are told only if the list turns out to be
// the entry list.
struct ListGap : GapObserver {
  void openLines(uint64_t first, uint64_t last) override {
    runs.push_back({first, last});
  }
  Gap gap;
  std::vector<OpenRun> runs;
};

// What the values of a table mean to add-entry: which objects are entries,
// which list is the entry list, and the places around its elements, which
// it hands to the sink. An entry is an object that is an element of a list
// and has a Metadata object with a numeric Species; every object that is
// a list element is a candidate until it closes.
//
// The grammar tells it of each list and object it opens, each key, member
// and element it reads and each separator of a list, with the frame that
// is being read; the finder keeps its part of the frames up to date. A
// call that returns false has ended the read (see ReadEnd).

class EntryFinder {
 public:
  EntryFinder(Lexer* lexer, PlaceSink* sink, ReadEnd* readEnd,
              GapObserver* gaps);

  // For a new read: forgets every candidate, gap and place.
  void clear();

  void openObject(Frame* object, const Token& brace, const Context& context);
  // Also tracks the gap after its '[' in the lexer, for the next token.
  void openList(Frame* list, const Token& bracket, const Context& context);
  void closeList(const Frame& list);
  // The key just read in the lexer, of `object`.
  void keyRead(Frame* object);
  void takeMember(Frame* object, const Value& value);
  bool takeElement(Frame* list, const Value& value);
  // The ',' after an element of `list` whose '}', if any, is on line
  // `closeLine`: also tracks the gap after it, for the next token.
  void commaRead(const Frame& list, uint64_t closeLine, const Token& comma);
  // The token after that ',' and its gap.
  bool gapRead(Frame* list, const Token& comma, const Token& next);
  // The ']' after the last element of `list`.
  bool listEndRead(const Frame& list, uint64_t closeLine, const Token& bracket);

  // A chunk's read starts inside the entry list, whose frame is `list`, at
  // `start`, the first token of an element.
  void startChunk(Frame* list, const ElementStart& start, const Token& first);
  // Hands over the places *chunk found in `list`, after the place just
  // handed over, moving their lines `shift` lines on in place.
  bool takeChunk(Frame* list, ChunkReading* chunk, uint64_t shift);

  bool foundEntryList() const { return entryListLine_ != 0; }
  uint64_t entries() const { return entries_; }

 private:
  // Refuses an entry inside another, or inside an element of the entry
  // list, and tells the list element around `list`, if any, of an entry
  // in `element`. Only for an element that holds an entry, or is an entry
  // inside another list element: of any other there is nothing to check.
  bool checkNesting(Frame* list, const EntryCandidate& element,
                    const Value& value, bool isEntry);
  // The first entry found: `list` is the entry list, unless another is.
  // Hands over the header's place.
  bool becomeEntryList(Frame* list);
  // The place of `entry`, the element of the entry list just read.
  void startPlace(const Frame& list, const EntryCandidate& entry);
  bool hand(const Place& place);

  Lexer* lexer_;
  PlaceSink* sink_;
  ReadEnd* readEnd_;
  GapObserver* gapObserver_;
  // The open candidates are the first candidateCount_; the others are kept
  // to be reused.
  std::vector<EntryCandidate> candidates_;
  uint32_t candidateCount_ = 0;
  std::vector<ListGap> openGaps_;
  Place place_;  // The entry list's place being read.
  uint64_t entries_ = 0;
  uint64_t entryListLine_ = 0;  // The line of the entry list's '['.
};

}  // namespace add_entry

#endif  // ADD_ENTRY_READER_ENTRY_FINDER_H_
