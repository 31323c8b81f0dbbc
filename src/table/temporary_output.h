#ifndef ADD_ENTRY_TABLE_TEMPORARY_OUTPUT_H_
#define ADD_ENTRY_TABLE_TEMPORARY_OUTPUT_H_

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "process/files.h"

namespace add_entry {

// The process id in the name of a hidden temporary file this program makes
// in "out"; 0 for a name it does not make.
pid_t temporaryOwner(std::string_view name);

// The new output while it is written: a file of this run's in the folder
// "out", unnamed where the file system allows it, that replaces
// out/poke_resource_table.json only when it is published. Until then an
// earlier output stays as it was, and nothing of the run is left in "out"
// however it ends, but for a run killed outright (SIGKILL) in the instant
// between the file's hidden name and the rename, or, where it has a hidden
// name from the start, at any time: such a file is removed by the next run.
//
// While it lives the file is locked (shared), which marks it as a live
// run's; the next run's sweep takes only files it can lock alone.
//
// Every call that can fail returns false and sets *err to a message naming
// the output and the system's reason.
class TemporaryOutput {
 public:
  // Opens `folder`/out, which must be a folder, removes from it the hidden
  // files that runs killed outright left, and creates this run's file.
  // Returns nullptr on failure.
  static std::unique_ptr<TemporaryOutput> create(const std::string& folder,
                                                 std::string* err);
  // Removes the file, where it has a name and was not published.
  ~TemporaryOutput();
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;

  // The file, open for writing, until publish().
  int fd() const { return file_.get(); }

  // Takes the lock on the folder "out" that every run takes for its end, so
  // that one run at a time checks its table and replaces the output. While
  // another run holds it, calls `waiting` once and waits, for a minute at
  // most. The kernel drops the lock when the process ends, however it ends.
  bool lock(const std::function<void()>& waiting, std::string* err);

  // Gives the file the permission bits of the output it replaces (or of a
  // new file), syncs it, closes it, names it and renames it over the output,
  // then syncs the folder and drops the lock (lock() must have been taken).
  // A failure before the rename leaves the earlier output as it was; a
  // failure after it leaves the new table in place, and *err then begins by
  // saying so ("the new table is in out/poke_resource_table.json, but
  // ..."). The caller should hold the ending signals (SignalHold) across
  // this call, so that no signal can end the run between the name and the
  // rename.
  bool publish(std::string* err);

 private:
  explicit TemporaryOutput(std::string folder) : folder_(std::move(folder)) {}

  bool openFolder(std::string* err);
  bool createFile(std::string* err);
  // Creates the file with a hidden name from the start, where the file
  // system cannot make an unnamed one.
  bool createNamedFile(std::string* err);
  // Opens the file at `path` a second time, to read, with the open() flags
  // `flags` as well, as holder_, and takes the lock on that.
  bool holdFile(const char* path, int flags);
  // Gives the unnamed file a hidden name in "out".
  bool nameFile(std::string* err);
  // The permission bits for the new output: those of the regular file it
  // replaces, or those of a new file.
  bool outputMode(mode_t* mode, std::string* err) const;

  const std::string folder_;
  // The folder "out", open for the run: its lock is taken at the end, and
  // it is synced after the rename; the lock goes with the descriptor.
  UniqueFd outFolder_;
  UniqueFd file_;
  // The file again, open to read and holding its lock, from its creation
  // to the rename: the file outlives file_'s close, at which some file
  // systems report write errors, and goes on being a live run's.
  UniqueFd holder_;
  bool locked_ = false;
  // The file's name in "out": from the start where the file system cannot
  // make an unnamed file, otherwise from just before the rename.
  std::string path_;
  bool published_ = false;
};

}  // namespace add_entry

#endif  // ADD_ENTRY_TABLE_TEMPORARY_OUTPUT_H_
