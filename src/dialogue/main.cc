#include <iostream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "process/signals.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
  add_entry::openClosedStandardStreams();
  const int status = add_entry::handleArguments(
      std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
  if (status != add_entry::kRunDialogue) return status;
  add_entry::installSignalCleanup();
  add_entry::ConsoleInput console;
  std::istream in(&console);
  return add_entry::runDialogue(in, std::cout, std::cerr, ".");
}
