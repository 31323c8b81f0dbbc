/*
 * Hands the arguments, standard streams and output descriptor to runEntryLines and returns its
 * status.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "entry_lines/listing.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return add_entry::runEntryLines(args, std::cout, std::cerr, STDOUT_FILENO);
}
