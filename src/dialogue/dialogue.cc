#include "dialogue/dialogue.h"

#include <errno.h>
#include <string.h>

#include <array>
#include <cctype>
#include <charconv>
#include <istream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <sstream>

#include "dialogue/line_check.h"
#include "process/options.h"
#include "process/signals.h"
#include "process/standard_streams.h"
#include "process/table_lease.h"
#include "process/version.h"
#include "table/entry.h"
#include "table/table_splice.h"

namespace add_entry {

namespace {

constexpr char kSpeciesPrompt[] = "\nPut in the National Dex number\n";
constexpr char kLinePrompt[] =
    "\nPut in the number of the last line of the entry before the one you're "
    "adding minus one.\n"
    "There are six lines before the entries\n"
    " and 22 lines for non-lgpe entries where all three of the following "
    "things aren't true.\n"
    "If it's female, if it's an alt form or if it's a shiny.\n"
    "Add one line for every one of those that's true.\n"
    "Subtract four lines for an lgpe entry.\n";
constexpr char kModelPrompt[] =
    "\nPut in the model path minus the bin/pokemon/\n";
constexpr char kConfigPrompt[] =
    "\nNow put in the config path minus the bin/pokemon/\n";
constexpr char kArchivePrompt[] =
    "\nNow time for, not the path of the .gfpak, but just the name\n";
constexpr char kBattlePrompt[] =
    "\nNow put in the path to the .gfbanmcfg for battle anims minus the "
    "bin/pokemon/\n";
constexpr char kCampPrompt[] =
    "\nTime for the path to the .gfbanmcfg for camp anims minus the "
    "bin/pokemon/\n";
constexpr char kFieldPrompt[] =
    "\nNow time for the .gfbanmcfg for field anims minus the bin/pokemon/\n";
constexpr char kDoneMessage[] = "\nDone! Now have a fun day!\n";

struct ChoiceQuestion {
  const char* prompt;
  const char* question;  // How an error message names it.
};

constexpr ChoiceQuestion kFemaleQuestion = {
    "\nAre you working with a female?\n(1 = yes.  2 = no.)\n",
    "Are you working with a female?"};
constexpr ChoiceQuestion kShinyQuestion = {
    "\nAre you working with a shiny?(1 = yes.  2 = no.)\n",
    "Are you working with a shiny?"};
constexpr ChoiceQuestion kLgpeQuestion = {
    "\nLast but not least, are you working with an LGPE .gfpak?(1 = yes.  2 = "
    "no.)\n",
    "Are you working with an LGPE .gfpak?"};

constexpr char kSpeciesQuestion[] = "Put in the National Dex number";
constexpr char kLineQuestion[] =
    "Put in the number of the last line of the entry before the one you're "
    "adding minus one.";
constexpr char kNoTable[] = "; no table was written";

constexpr char kUsage[] = "Usage: add-entry [--form=N]\n";
// The help, around the names of the two files.
constexpr char kHelpAsks[] =
    "Asks on the console for a species number, the line after which the new\n"
    "entry goes, six paths and names, and three yes/no choices, then writes\n";
constexpr char kHelp[] =
    ". The table itself is never changed, and an\n"
    "earlier output is replaced only by a complete new table. An answer to\n"
    "the line question that would break the table is refused at once, with\n"
    "the nearest answers that do not; entry-lines lists them all.\n"
    "\n"
    "  --form=N    write the entry of alternative form N: \"Form: N\" after\n"
    "              its species, one line more (also --form N)\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 when the new table is in place, 1 when it is not (or\n"
    "when a problem came after it was), 2 for a usage error.\n";

// The first answer that could not be read, and why. The reading rules go
// on asking, without reading, until the first choice question; the run
// then ends naming this answer.
struct UnreadAnswer {
  std::string question;  // Empty while every answer was read.
  std::string why;       // Empty where the input ended.
};

// What a number answer that made the input fail was.
struct Typed {
  enum Kind { kEnded, kOutOfRange, kGiven } kind;
  // For kGiven, what was given as the message says it: a word quoted, or
  // the number read.
  std::string given;
};

// What a number read that failed the input was, from `gaveZero`, whether it
// gave 0: a value that does not fit reads as the type's largest or
// smallest, one with no digits as 0. The word is read to be quoted, and the
// input is left failed, as the reading rules have it.
Typed whatWasTyped(std::istream& in, bool gaveZero) {
  if (!gaveZero) return {Typed::kOutOfRange, ""};
  if (in.eof()) return {Typed::kEnded, ""};
  in.clear();
  std::string word;
  in >> word;
  in.setstate(std::ios::failbit);
  return {Typed::kGiven, "\"" + word + "\""};
}

// Notes the first answer that failed the input, at `question`.
void noteUnread(std::istream& in, bool gaveZero, const std::string& question,
                UnreadAnswer* unread) {
  if (!unread->question.empty() || !in.fail()) return;
  unread->question = question;
  const Typed typed = whatWasTyped(in, gaveZero);
  if (typed.kind == Typed::kOutOfRange) {
    unread->why = "was out of range";
  } else if (typed.kind == Typed::kGiven) {
    unread->why = "was " + typed.given + ", not a number";
  }
}

// How an error message names the question that `prompt` asks: its first
// line.
std::string questionOf(const char* prompt) {
  const std::string text(prompt + 1);  // Every prompt starts with "\n".
  return text.substr(0, text.find('\n'));
}

// True when the last prompt reached standard output.
bool promptShown(const std::ostream& out, std::string* err) {
  if (out) return true;
  *err = std::string("cannot write to standard output: ") + strerror(errno) +
         kNoTable;
  return false;
}

// Whether `code` answers a yes or no question, 1 for yes and 2 for no;
// sets *flag to the answer.
bool yesOrNo(int32_t code, bool* flag) {
  if (code != 1 && code != 2) return false;
  *flag = code == 1;
  return true;
}

// Asks `choice` and sets *flag from a yes or no. Any other answer ends the
// run: returns false with *err saying why no table was written.
bool askYesNo(std::istream& in, std::ostream& out, const ChoiceQuestion& choice,
              const UnreadAnswer& unread, bool* flag, std::string* err) {
  const int32_t code = askChoice(in, out, choice.prompt);
  if (!promptShown(out, err)) return false;
  if (yesOrNo(code, flag)) return true;
  if (!unread.question.empty() && unread.why.empty()) {
    *err = "the input ended before \"" + unread.question + "\" was answered" +
           kNoTable;
    return false;
  }
  if (!unread.question.empty()) {
    *err = "the answer to \"" + unread.question + "\" " + unread.why +
           "; no later answer was read and no table was written";
    return false;
  }
  const std::string question = std::string("\"") + choice.question + "\"";
  const Typed typed = in.fail() ? whatWasTyped(in, code == 0)
                                : Typed{Typed::kGiven, std::to_string(code)};
  switch (typed.kind) {
    case Typed::kEnded:
      *err = "the input ended before " + question + " was answered";
      break;
    case Typed::kOutOfRange:
      *err = "the answer to " + question + " was out of range, not 1 or 2";
      break;
    case Typed::kGiven:
      *err =
          "the answer to " + question + " was " + typed.given + ", not 1 or 2";
      // Where a number is due, a word is most often the rest of a path
      // that had a space in it.
      if (in.fail()) {
        *err +=
            " (a path with a space in it is cut at the space, and the "
            "rest shifts the later answers)";
      }
      break;
  }
  *err += kNoTable;
  return false;
}

int reportFailure(std::ostream& err, const std::string& message) {
  err << "add-entry: " << message << '\n' << std::flush;
  return 1;
}

// The six paths and names of a request, in the order they are asked.
std::array<std::string*, 6> wordsOf(EntryRequest* request) {
  return {&request->modelPath,    &request->configPath,
          &request->archiveName,  &request->battleAnimPath,
          &request->campAnimPath, &request->fieldAnimPath};
}

// What the input holds already, after what was read: what reading it will
// not wait for. Empty for a stream of another kind.
std::string heldInput(std::istream& in) {
  if (const auto* console = dynamic_cast<const ConsoleInput*>(in.rdbuf())) {
    return std::string(console->held());
  }
  if (auto* text = dynamic_cast<std::stringbuf*>(in.rdbuf())) {
    const std::streampos at = in.tellg();
    const std::string all = text->str();
    if (at >= 0 && static_cast<size_t>(at) <= all.size()) {
      return all.substr(static_cast<size_t>(at));
    }
  }
  return "";
}

// The answers after the line's, where the input holds them all already,
// each read as the dialogue will read it: a piped run has them all at the
// line question. Unset where one is missing, or fails, or is no yes or no,
// or may go on past what the input holds.
std::optional<EntryRequest> answersHeld(std::istream& in,
                                        const EntryRequest& asked) {
  std::istringstream held(heldInput(in));
  held.copyfmt(in);
  held.exceptions(std::ios::goodbit);
  std::ostream nowhere(nullptr);
  EntryRequest request = asked;
  for (std::string* word : wordsOf(&request)) {
    *word = askWord(held, nowhere, "");
  }
  for (bool* flag : {&request.female, &request.shiny, &request.lgpe}) {
    if (!yesOrNo(askChoice(held, nowhere, ""), flag)) return std::nullopt;
  }
  // The last answer ends at a byte the input holds.
  if (held.fail() || held.peek() == std::char_traits<char>::eof()) {
    return std::nullopt;
  }
  return request;
}

// The new entry and the rest of the table, written beside the line check
// from the answers the input held (answersHeld), so that the run waits for
// neither once the questions are answered.
struct WrittenAhead {
  std::string entry;  // The entry's text; empty when nothing is written.
  // Why writing failed, to be said where the dialogue would have met it.
  std::string error;
};

// Copies the head, lines 1 to n+1, while the line check works out where
// that puts the new entry, and then writes ahead->entry and the rest, if
// there is an entry and a thread for the copy. Returns false with *err set
// when the head's copy fails or the answer would break the table; a place
// that cannot be checked is said on `warnings`, and the run goes on.
bool copyCheckedHead(TableSplice* splice, uint32_t n, std::ostream& warnings,
                     WrittenAhead* ahead, std::string* err) {
  const uint64_t line = uint64_t{n} + 1;
  const int fd = splice->tableFd();
  const uint64_t size = splice->tableSize();
  Insertion insertion;
  std::string copyError;
  bool copied = false;
  if (lineNearStart(fd, line)) {
    // Checked, then copied: starting a thread would take longer.
    ahead->entry.clear();
    insertion = checkLineNearStart(fd, size, line);
    copied = splice->copyHead(n, &copyError);
  } else {
    // The check reads more slowly than the copy copies, so it goes on on
    // this thread, and the copy on another, which starts a little later.
    SignalBlockedTask copy([&] {
      copied = splice->copyHead(n, &copyError);
      // A failure sets ahead->error.
      if (copied && !ahead->entry.empty() &&
          splice->writeText(ahead->entry, &ahead->error)) {
        splice->copyTail(&ahead->error);
      }
    });
    insertion = checkLine(fd, size, line);
    copy.wait();
  }
  std::string refusal, warning;
  judgeInsertion(insertion, n, kTableName, &refusal, &warning);
  if (!refusal.empty()) {
    *err = refusal + kNoTable;
    return false;
  }
  // A head that cannot be copied is the one problem to report.
  if (!copied) {
    *err = copyError;
    return false;
  }
  if (!warning.empty()) {
    warnings << "add-entry: warning: " << warning << '\n' << std::flush;
  }
  return true;
}

// Opens the table and the output, and warns of a table that another
// program holds open for writing.
std::unique_ptr<TableSplice> openSplice(const std::string& folder,
                                        size_t blockSize,
                                        std::ostream& warnings,
                                        std::string* err) {
  std::unique_ptr<TableSplice> splice =
      TableSplice::open(folder, err, blockSize);
  if (splice && splice->tableOpenForWriting()) {
    warnings << "add-entry: warning: " << openForWritingWarning(kTableName)
             << '\n'
             << std::flush;
  }
  return splice;
}

// The answers to the first two questions: the species and the line.
struct HeadAnswers {
  uint32_t headLines = 0;
  // Whether the line was given: once the input has failed or ended the run
  // stops at the first choice question, whatever the line, and only a line
  // number that was given, if out of range, is checked.
  bool lineGiven = false;
};

// Asks the species and the line questions.
bool askHead(std::istream& in, std::ostream& out, EntryRequest* request,
             HeadAnswers* head, UnreadAnswer* unread, std::string* err) {
  request->species = askNumber(in, out, kSpeciesPrompt);
  if (!promptShown(out, err)) return false;
  noteUnread(in, request->species == 0, kSpeciesQuestion, unread);
  head->headLines = askLineNumber(in, out, kLinePrompt);
  if (!promptShown(out, err)) return false;
  noteUnread(in, head->headLines == 0, kLineQuestion, unread);
  head->lineGiven = !in.fail() || head->headLines != 0;
  return true;
}

// Asks for the six paths and names. The camp path is asked even for an
// LGPE entry, which leaves it out.
bool askWords(std::istream& in, std::ostream& out, EntryRequest* request,
              UnreadAnswer* unread, std::string* err) {
  const std::array<std::string*, 6> words = wordsOf(request);
  const char* const wordPrompts[] = {kModelPrompt,   kConfigPrompt,
                                     kArchivePrompt, kBattlePrompt,
                                     kCampPrompt,    kFieldPrompt};
  for (size_t i = 0; i < 6; ++i) {
    *words[i] = askWord(in, out, wordPrompts[i]);
    if (!promptShown(out, err)) return false;
    if (in.fail() && unread->question.empty()) {
      unread->question = questionOf(wordPrompts[i]);
    }
  }
  return true;
}

// Asks the three yes or no questions.
bool askChoices(std::istream& in, std::ostream& out, const UnreadAnswer& unread,
                EntryRequest* request, std::string* err) {
  return askYesNo(in, out, kFemaleQuestion, unread, &request->female, err) &&
         askYesNo(in, out, kShinyQuestion, unread, &request->shiny, err) &&
         askYesNo(in, out, kLgpeQuestion, unread, &request->lgpe, err);
}

// Writes the entry and the rest of the table, unless they were written
// ahead, in which case the entry must be the one the answers make.
bool writeEntryAndTail(TableSplice* splice, const EntryRequest& request,
                       const WrittenAhead& ahead, std::string* err) {
  const std::string entry = renderEntry(request);
  if (ahead.entry.empty()) {
    return splice->writeText(entry, err) && splice->copyTail(err);
  }
  if (!ahead.error.empty()) {
    *err = ahead.error;
    return false;
  }
  if (ahead.entry != entry) {
    // A backstop: the same bytes are read the same way both times, or the
    // table written would hold another entry.
    *err = std::string(
               "the answers read ahead of the questions were not "
               "those read after them") +
           kNoTable;
    return false;
  }
  return true;
}

// Replaces the output by the new table, then prints the completion message.
bool publish(TableSplice* splice, std::ostream& out, std::ostream& warnings,
             std::string* err) {
  const auto waiting = [&warnings] {
    warnings << "add-entry: waiting for another add-entry to finish in the "
                "folder \"out\"\n"
             << std::flush;
  };
  if (!splice->lockOutput(waiting, err)) return false;
  // From the new file's name to the completion message no signal ends the
  // run: one that comes meanwhile is delivered once the message is out.
  SignalHold hold;
  if (!splice->finish(err)) return false;
  out << kDoneMessage << std::flush;
  if (out) return true;
  *err =
      std::string("the new table is in ") + kOutputName +
      ", but the completion message could not be written: " + strerror(errno);
  return false;
}

// The whole run, in the order of its questions; returns false with *err
// set when it ends without the completion message.
bool runSteps(std::istream& in, std::ostream& out, std::ostream& warnings,
              const std::string& folder, size_t blockSize,
              const EntryOptions& options, std::string* err) {
  std::unique_ptr<TableSplice> splice =
      openSplice(folder, blockSize, warnings, err);
  if (!splice) return false;
  EntryRequest request;
  request.form = options.form;
  UnreadAnswer unread;
  HeadAnswers head;
  if (!askHead(in, out, &request, &head, &unread, err)) return false;
  WrittenAhead ahead;
  if (!in.fail()) {
    if (const auto held = answersHeld(in, request)) {
      ahead.entry = renderEntry(*held);
    }
  }
  // A line that was never given copies no head: the run ends at the first
  // choice question, naming the answer that was not read, and a head of its
  // own would be refused first on a table too short for it.
  if (head.lineGiven &&
      !copyCheckedHead(splice.get(), head.headLines, warnings, &ahead, err)) {
    return false;
  }
  return askWords(in, out, &request, &unread, err) &&
         askChoices(in, out, unread, &request, err) &&
         writeEntryAndTail(splice.get(), request, ahead, err) &&
         publish(splice.get(), out, warnings, err);
}

template <typename Answer>
Answer ask(std::istream& in, std::ostream& out, const char* prompt) {
  out << prompt << std::flush;
  Answer answer{};
  in >> answer;
  return answer;
}

// Sets *form from the value of --form: a whole number in decimal, from 0
// to the largest signed 32-bit number.
bool formNumber(const std::string& value, int32_t* form) {
  const char* const end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, *form);
  return !value.empty() && isdigit(static_cast<unsigned char>(value[0])) &&
         error == std::errc() && stop == end;
}

}  // namespace

int32_t askNumber(std::istream& in, std::ostream& out, const char* prompt) {
  return ask<int32_t>(in, out, prompt);
}

uint32_t askLineNumber(std::istream& in, std::ostream& out,
                       const char* prompt) {
  return ask<uint32_t>(in, out, prompt);
}

std::string askWord(std::istream& in, std::ostream& out, const char* prompt) {
  return ask<std::string>(in, out, prompt);
}

int32_t askChoice(std::istream& in, std::ostream& out, const char* prompt) {
  return ask<int32_t>(in, out, prompt);
}

int handleArguments(const std::vector<std::string>& args, std::ostream& out,
                    std::ostream& err, EntryOptions* options) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage << kHelpAsks << kTableName
        << " with the new entry inserted to\n"
        << kOutputName << kHelp << std::flush;
    return out ? 0 : 1;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << versionText("add-entry", ADD_ENTRY_VERSION) << std::flush;
    return out ? 0 : 1;
  }
  std::string problem;
  for (size_t at = 0; at < args.size() && problem.empty(); ++at) {
    const std::string& arg = args[at];
    std::string value;
    bool missing = false;
    if (optionValue(args, "--form", &at, &value, &missing)) {
      int32_t form = 0;
      if (missing) {
        problem = "--form needs a form number: --form=N";
      } else if (!formNumber(value, &form)) {
        problem = "--form takes a form number from 0 to 2147483647, not '" +
                  value + "'";
      } else {
        options->form = form;
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      problem = "unknown option '" + arg + "'";
    } else {
      problem = std::string("takes no table or other argument: it reads ") +
                kTableName + " in the current folder";
    }
  }
  if (problem.empty()) return kRunDialogue;
  err << "add-entry: " << problem << "\nTry 'add-entry --help'.\n"
      << std::flush;
  return 2;
}

int runDialogue(std::istream& in, std::ostream& out, std::ostream& err,
                const std::string& folder, size_t blockSize,
                const EntryOptions& options) {
  // A read error of the console and a lack of memory while reading come out
  // of the stream as exceptions, to be told apart from the input's end.
  in.exceptions(std::ios::badbit);
  std::string error;
  try {
    if (runSteps(in, out, err, folder, blockSize, options, &error)) return 0;
  } catch (const std::bad_alloc&) {
    error = std::string("out of memory") + kNoTable;
  } catch (const ConsoleReadError& e) {
    error = std::string("cannot read standard input: ") + e.reason + kNoTable;
  }
  return reportFailure(err, error);
}

}  // namespace add_entry
