#include <iostream>

#include "dialogue/dialogue.h"
#include "table/signals.h"

int main() {
  add_entry::installSignalCleanup();
  return add_entry::runDialogue(std::cin, std::cout, std::cerr, ".");
}
