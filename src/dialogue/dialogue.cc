#include "dialogue/dialogue.h"

#include <istream>
#include <memory>
#include <ostream>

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

// Asks `choice` and sets *flag from a yes or no. Any other answer ends the
// run: returns false with *err saying why no table was written.
bool askYesNo(std::istream& in, std::ostream& out, const ChoiceQuestion& choice,
              bool* flag, std::string* err) {
  const int32_t code = askChoice(in, out, choice.prompt);
  if (code == 1 || code == 2) {
    *flag = code == 1;
    return true;
  }
  const std::string question = std::string("\"") + choice.question + "\"";
  if (in.fail() && in.eof()) {
    *err = "the input ended before " + question + " was answered";
  } else if (in.fail()) {
    *err = "an answer was not a number or was out of range, so " + question +
           " was not read";
  } else {
    *err = "the answer to " + question + " was " + std::to_string(code) +
           ", not 1 or 2";
  }
  *err += "; no table was written";
  return false;
}

int reportFailure(std::ostream& err, const std::string& message) {
  err << "add-entry: " << message << '\n' << std::flush;
  return 1;
}

template <typename Answer>
Answer ask(std::istream& in, std::ostream& out, const char* prompt) {
  out << prompt << std::flush;
  Answer answer{};
  in >> answer;
  return answer;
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

int runDialogue(std::istream& in, std::ostream& out, std::ostream& err,
                const std::string& folder) {
  std::string error;
  std::unique_ptr<TableSplice> splice = TableSplice::open(folder, &error);
  if (!splice) return reportFailure(err, error);

  EntryRequest request;
  request.species = askNumber(in, out, kSpeciesPrompt);
  const uint32_t headLines = askLineNumber(in, out, kLinePrompt);
  if (!splice->copyHead(headLines, &error)) return reportFailure(err, error);

  // The camp path is asked even for an LGPE entry, which leaves it out.
  request.modelPath = askWord(in, out, kModelPrompt);
  request.configPath = askWord(in, out, kConfigPrompt);
  request.archiveName = askWord(in, out, kArchivePrompt);
  request.battleAnimPath = askWord(in, out, kBattlePrompt);
  request.campAnimPath = askWord(in, out, kCampPrompt);
  request.fieldAnimPath = askWord(in, out, kFieldPrompt);

  if (!askYesNo(in, out, kFemaleQuestion, &request.female, &error) ||
      !askYesNo(in, out, kShinyQuestion, &request.shiny, &error) ||
      !askYesNo(in, out, kLgpeQuestion, &request.lgpe, &error)) {
    return reportFailure(err, error);
  }

  if (!splice->writeText(renderEntry(request), &error) ||
      !splice->copyTail(&error) || !splice->finish(&error)) {
    return reportFailure(err, error);
  }
  // The splice still holds back the ending signals here, so the message is
  // out before any of them can end the run.
  out << kDoneMessage << std::flush;
  return 0;
}

}  // namespace add_entry
