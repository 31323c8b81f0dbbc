#ifndef ADD_ENTRY_TESTING_ENTRY_REQUEST_H_
#define ADD_ENTRY_TESTING_ENTRY_REQUEST_H_

#include "table/entry.h"

namespace add_entry {

// The request that the answers "m c a b k f" give for the six paths and
// names, with every other field as it starts.
inline EntryRequest wordsMCABKF() {
  EntryRequest request;
  request.modelPath = "m";
  request.configPath = "c";
  request.archiveName = "a";
  request.battleAnimPath = "b";
  request.campAnimPath = "k";
  request.fieldAnimPath = "f";
  return request;
}

}  // namespace add_entry

#endif  // ADD_ENTRY_TESTING_ENTRY_REQUEST_H_
