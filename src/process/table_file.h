#ifndef ADD_ENTRY_PROCESS_TABLE_FILE_H_
#define ADD_ENTRY_PROCESS_TABLE_FILE_H_

#include <sys/stat.h>

// The table's name, spelled here once for both programs; add-entry writes
// the new table under the same name in ADD_ENTRY_OUT.
#define ADD_ENTRY_TABLE "poke_resource_table.json"
#define ADD_ENTRY_OUT "out"

namespace add_entry {

// Whether two looks at a file found the same file, unchanged: the same
// inode, size, and times of the last change to its bytes and to the inode.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace add_entry

#endif  // ADD_ENTRY_PROCESS_TABLE_FILE_H_
