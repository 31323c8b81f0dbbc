#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "process/signals.h"
#include "process/standard_streams.h"

int main(int argc, char** argv) {
#if defined(M_ARENA_MAX)
  // The threads of a run (the line check's workers, the copy) take little
  // memory, and each would map an arena of its own, growing it a few pages
  // at a time while the copy runs beside them. With one arena the copy
  // waits less (docs/benchmarks.md, "Why the code is as it is").
  mallopt(M_ARENA_MAX, 1);
#endif
  add_entry::openClosedStandardStreams();
  add_entry::EntryOptions options;
  const int status = add_entry::handleArguments(
      std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr,
      &options);
  if (status != add_entry::kRunDialogue) return status;
  add_entry::installSignalCleanup();
  add_entry::ConsoleInput console;
  std::istream in(&console);
  return add_entry::runDialogue(in, std::cout, std::cerr, ".",
                                add_entry::kCopyBlockSize, options);
}
