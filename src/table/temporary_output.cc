#include "table/temporary_output.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "process/signals.h"
#include "process/table_file.h"
#include "table/messages.h"

namespace add_entry {

namespace {

constexpr char kOutFolder[] = ADD_ENTRY_OUT;
// Temporary files in "out" are hidden, and named after the table.
constexpr char kTemporaryPrefix[] = "." ADD_ENTRY_TABLE ".";

// How long a run waits for another to finish replacing the output, and how
// often it looks.
constexpr int kLockWaitSeconds = 60;
constexpr long kLockPollNanoseconds = 10000000;  // 10 ms

std::string pathIn(const std::string& folder, const char* name) {
  return folder + "/" + name;
}

// Takes the lock that marks a hidden file as a live run's. It is shared,
// so that a second descriptor of the file can hold it too; a run looking
// for dead runs' files tries for an exclusive one, which either stops.
bool lockTemporary(int fd) {
  while (flock(fd, LOCK_SH) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The folder refused a new file, with the errno `error`.
bool createError(int error, std::string* err) {
  return writeErrorFor(
      std::string("cannot create a file in \"out\" (") + strerror(error) + ")",
      err);
}

bool allOf(std::string_view text, int (*is)(int)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [is](char c) {
    return is(static_cast<unsigned char>(c)) != 0;
  });
}

// How this run's temporary names in `outFolder` begin: the hidden prefix and
// the process id, which temporaryOwner reads back.
std::string temporaryStem(const std::string& outFolder) {
  return pathIn(outFolder, kTemporaryPrefix) + std::to_string(getpid()) + ".";
}

// The bits a new file gets from open(..., 0666).
mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Removes from `outFolder` the hidden files that runs killed outright left:
// those that no live run holds locked.
void removeStaleTemporaries(const std::string& outFolder) {
  // Only what a run killed outright can leave: a regular file with a name
  // this program makes that no live run holds locked, whatever process id
  // it carries (in a pid namespace every run may have the same one).
  // Anything else stays, as does a file this run may not open or remove.
  DIR* folder = opendir(outFolder.c_str());
  if (folder == nullptr) return;
  while (const dirent* entry = readdir(folder)) {
    if (temporaryOwner(entry->d_name) <= 0) continue;
    const UniqueFd file(openat(dirfd(folder), entry->d_name,
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file.valid()) continue;
    struct stat info;
    if (fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) &&
        flock(file.get(), LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dirfd(folder), entry->d_name, 0);
    }
  }
  closedir(folder);
}

}  // namespace

// The process id in the name of a temporary file this program makes:
// kTemporaryPrefix, the id, '.', and up to six letters or digits; 0 for
// any other name.
pid_t temporaryOwner(std::string_view name) {
  const std::string_view prefix = kTemporaryPrefix;
  if (name.substr(0, prefix.size()) != prefix) return 0;
  name.remove_prefix(prefix.size());
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view id = name.substr(0, dot);
  const std::string_view suffix = name.substr(dot + 1);
  if (!allOf(id, isdigit) || id.size() > 9 || id[0] == '0' ||
      !allOf(suffix, isalnum) || suffix.size() > 6) {
    return 0;
  }
  return static_cast<pid_t>(std::stol(std::string(id)));
}

std::unique_ptr<TemporaryOutput> TemporaryOutput::create(
    const std::string& folder, std::string* err) {
  std::unique_ptr<TemporaryOutput> output(new TemporaryOutput(folder));
  if (!output->openFolder(err) || !output->createFile(err)) return nullptr;
  return output;
}

TemporaryOutput::~TemporaryOutput() {
  if (path_.empty() || published_) return;
  SignalHold hold;
  unlink(path_.c_str());
  setSignalCleanupPath(nullptr);
}

bool TemporaryOutput::openFolder(std::string* err) {
  outFolder_.reset(::open(pathIn(folder_, kOutFolder).c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!outFolder_.valid()) {
    const int error = errno;
    const std::string reason = std::string(" (") + strerror(error) + ")";
    if (error == ENOENT) {
      return writeErrorFor("the folder \"out\" must exist" + reason, err);
    }
    if (error == ENOTDIR) {
      return writeErrorFor("\"out\" must be a folder" + reason, err);
    }
    return writeErrorFor("cannot open the folder \"out\"" + reason, err);
  }
  // A folder at the output's name would only be found at the rename, after
  // every question had been answered.
  struct stat info;
  if (lstat(pathIn(folder_, kOutputName).c_str(), &info) == 0 &&
      S_ISDIR(info.st_mode)) {
    return writeError(EISDIR, err);
  }
  return true;
}

bool TemporaryOutput::createFile(std::string* err) {
  const std::string outFolder = pathIn(folder_, kOutFolder);
  removeStaleTemporaries(outFolder);
  // An unnamed file vanishes with the process, however it ends; it needs
  // /proc to be given a name at the end.
  if (access("/proc/self/fd", X_OK) != 0) return createNamedFile(err);
  file_.reset(
      ::open(outFolder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (file_.valid()) {
    // The link in /proc is followed to the file, whatever it names.
    const std::string path = "/proc/self/fd/" + std::to_string(file_.get());
    return holdFile(path.c_str(), 0) || createError(errno, err);
  }
  // Only a file system or kernel without unnamed files falls back to a
  // named one; any other reason is the folder's.
  if (!lacksUnnamedFiles(errno)) return createError(errno, err);
  return createNamedFile(err);
}

bool TemporaryOutput::createNamedFile(std::string* err) {
  // The name is handed to the signal handler in the same held stretch that
  // creates the file, so that no signal can leave the file behind.
  SignalHold hold;
  for (;;) {
    std::string name = temporaryStem(pathIn(folder_, kOutFolder)) + "XXXXXX";
    file_.reset(mkostemp(name.data(), O_CLOEXEC));
    if (!file_.valid()) return createError(errno, err);
    path_ = name;
    setSignalCleanupPath(path_.c_str());
    // Another run may have taken the file for a dead run's between its
    // creation and its lock: then it is gone, and another is made.
    struct stat info;
    if (!holdFile(path_.c_str(), O_NOFOLLOW) ||
        fstat(file_.get(), &info) != 0) {
      return createError(errno, err);
    }
    if (info.st_nlink > 0) return true;
    file_.reset();
    holder_.reset();
    path_.clear();
    setSignalCleanupPath(nullptr);
  }
}

bool TemporaryOutput::holdFile(const char* path, int flags) {
  // Opened while the file still has the bits it was made with, which the
  // owner may read whatever bits the output it replaces gives it later.
  holder_.reset(::open(path, O_RDONLY | O_CLOEXEC | flags));
  return holder_.valid() && lockTemporary(holder_.get());
}

bool TemporaryOutput::lock(const std::function<void()>& waiting,
                           std::string* err) {
  if (locked_) return true;
  bool saidWaiting = false;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (flock(outFolder_.get(), LOCK_EX | LOCK_NB) == 0) {
      locked_ = true;
      return true;
    }
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      return writeErrorFor(std::string("cannot lock the folder \"out\" (") +
                               strerror(errno) + ")",
                           err);
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= kLockWaitSeconds) {
      return failWith(err,
                      "another add-entry kept the folder \"out\" locked for " +
                          std::to_string(kLockWaitSeconds) +
                          " seconds; no table was written");
    }
    if (!saidWaiting) {
      waiting();
      saidWaiting = true;
    }
    const struct timespec pause = {0, kLockPollNanoseconds};
    nanosleep(&pause, nullptr);
  }
}

bool TemporaryOutput::publish(std::string* err) {
  mode_t mode;
  if (!outputMode(&mode, err)) return false;
  if (fchmod(file_.get(), mode) != 0 || fsync(file_.get()) != 0) {
    return writeError(errno, err);
  }
  // The earlier output's blocks are freed, and on some disks discarded,
  // when the last reference to it goes. Inside the rename that is the
  // rename's own wait; held here, it goes on another thread beside the
  // folder's sync. O_PATH opens nothing of what the name names.
  const std::string output = pathIn(folder_, kOutputName);
  UniqueFd earlier(::open(output.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // Some file systems report a write error only at the close: it comes
  // before the name and the rename, while the earlier output can still be
  // kept. The file stays, and stays locked, through holder_, which only
  // reads: a run that opens the output's name just after the rename (the
  // table itself, where "out" is the table's folder) finds no writer.
  if (file_.close() != 0) return writeError(errno, err);
  // An unnamed file gets its name only now, right before the rename, so
  // that a run ended in any way before this leaves nothing in "out".
  if (path_.empty() && !nameFile(err)) return false;
  if (rename(path_.c_str(), output.c_str()) != 0) {
    return writeError(errno, err);
  }
  published_ = true;
  setSignalCleanupPath(nullptr);
  holder_.reset();

  // The rename is durable only once the folder is synced.
  std::optional<SignalBlockedTask> release;
  if (earlier.valid()) {
    release.emplace([fd = earlier.release()] { UniqueFd closing(fd); });
  }
  const bool synced = fsync(outFolder_.get()) == 0;
  const int syncError = errno;
  outFolder_.reset();  // The lock goes with it.
  if (release) release->wait();
  if (synced) return true;
  return failWith(err, std::string("the new table is in ") + kOutputName +
                           ", but syncing the folder \"out\" failed: " +
                           strerror(syncError));
}

bool TemporaryOutput::outputMode(mode_t* mode, std::string* err) const {
  struct stat info;
  if (lstat(pathIn(folder_, kOutputName).c_str(), &info) != 0) {
    if (errno != ENOENT) return writeError(errno, err);
    *mode = newFileMode();
  } else if (S_ISREG(info.st_mode)) {
    // Only the permission bits: set-user-ID, set-group-ID and sticky bits
    // would carry over to a file with another owner and other content.
    *mode = info.st_mode & 0777;
  } else {
    *mode = newFileMode();  // A link at the output's name is replaced.
  }
  return true;
}

bool TemporaryOutput::nameFile(std::string* err) {
  const std::string source = "/proc/self/fd/" + std::to_string(holder_.get());
  const std::string prefix = temporaryStem(pathIn(folder_, kOutFolder));
  // A name left by a run that was killed in the instant between its link
  // and its rename is skipped.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string name = prefix + std::to_string(attempt);
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(),
               AT_SYMLINK_FOLLOW) == 0) {
      path_ = name;
      setSignalCleanupPath(path_.c_str());
      return true;
    }
    if (errno != EEXIST) break;
  }
  return writeError(errno, err);
}

}  // namespace add_entry
