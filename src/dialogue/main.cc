#include <iostream>

#include "dialogue/dialogue.h"
#include "process/signals.h"
#include "process/standard_streams.h"

int main() {
  add_entry::openClosedStandardStreams();
  add_entry::installSignalCleanup();
  add_entry::ConsoleInput console;
  std::istream in(&console);
  return add_entry::runDialogue(in, std::cout, std::cerr, ".");
}
