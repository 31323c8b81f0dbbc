#include "entry_lines/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>

#include "process/version.h"
#include "reader/table_file.h"
#include "reader/table_lease.h"

namespace add_entry {

namespace {

constexpr char kUsage[] = "Usage: entry-lines [TABLE]\n";
constexpr char kHelp[] =
    "Lists the places in a resource table where add-entry can put a new\n"
    "entry, with the answer to give add-entry's line question for each, and\n"
    "checks that the table is well-formed. TABLE is " ADD_ENTRY_TABLE
    "\n"
    "when it is not given.\n"
    "\n"
    "  -h, --help  show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "Exit status: 0 for a well-formed table, 1 for a table that is not\n"
    "well-formed or cannot be read, 2 for a usage error.\n";
// The largest line number add-entry's line question takes.
constexpr uint64_t kLargestAnswer = UINT32_MAX;
// Rows beyond this much text wait in a temporary file, so that memory stays
// flat for a table of any size.
constexpr size_t kRowsInMemory = size_t{1} << 20;
constexpr size_t kSpeciesWidth = 7;  // "species"

size_t digits(uint64_t n) { return std::to_string(n).size(); }

void padRight(std::string* row, std::string_view text, size_t width) {
  row->append(text);
  if (text.size() < width) row->append(width - text.size(), ' ');
}

void padLeft(std::string* row, std::string_view text, size_t width) {
  if (text.size() < width) row->append(width - text.size(), ' ');
  row->append(text);
}

// Appends the entry's variant, or what the header's place is.
void appendVariantColumn(const Place& place, std::string* row) {
  if (place.header) {
    row->append("before the first entry");
  } else {
    appendVariant(place, row);
  }
}

// The line after which a new entry goes at the place: the first open line
// after the separator, which a block comment may push further down; 0 when
// there is none.
uint64_t entryGoesAfter(const Place& place) {
  return place.hasComma ? place.gap.firstOpen : 0;
}

// What stops the place from having an answer, or "" when nothing does.
std::string obstacleOf(const Place& place) {
  const uint64_t after = entryGoesAfter(place);
  const bool tooLarge = after - 1 > kLargestAnswer;
  if (after != 0 && !tooLarge) return "";
  const std::string line = std::to_string(place.lastLine);
  if (!place.hasComma) {
    if (!place.closeLineEnds) {
      return "add a ',' and a line break after the '}' on line " + line +
             " first";
    }
    return "add a ',' after the '}' on line " + line + " first, then answer " +
           std::to_string(place.lastLine - 1);
  }
  if (after == 0) {
    return std::string("no answer: line ") + line + " goes on after the " +
           (place.header ? "'['" : "','");
  }
  return "no answer: add-entry takes line numbers up to " +
         std::to_string(kLargestAnswer);
}

std::string systemReason() { return strerror(errno); }

// The folder for temporary files: TMPDIR's, or /tmp.
std::string temporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// Writes all `size` bytes at `data` to `fd`.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t wrote = write(fd, data, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return false;
    data += wrote;
    size -= static_cast<size_t>(wrote);
  }
  return true;
}

// Whether `out` took what it was given since errno was cleared; if not,
// sets *err to why.
bool outputTaken(const std::ostream& out, std::string* err) {
  if (out) return true;
  *err = "cannot write to standard output";
  if (errno != 0) *err += ": " + systemReason();
  return false;
}

// Writes `size` bytes to `out`, naming the reason when it fails.
bool writeOut(std::ostream& out, const char* data, size_t size,
              std::string* err) {
  errno = 0;
  out.write(data, static_cast<std::streamsize>(size));
  return outputTaken(out, err);
}

bool flushOut(std::ostream& out, std::string* err) {
  errno = 0;
  out.flush();
  return outputTaken(out, err);
}

// Holds the rows until the table is known to be well-formed: in memory,
// and past kRowsInMemory in an unnamed temporary file.
class RowStore : public PlaceSink {
 public:
  explicit RowStore(const ColumnWidths& widths) : widths_(widths) {}
  ~RowStore() override {
    if (spill_ >= 0) close(spill_);
  }
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  bool take(const Place& place, std::string* err) override {
    appendListingRow(place, widths_, &rows_);
    if (rows_.size() < kRowsInMemory) return true;
    if (!spill(err)) return false;
    rows_.clear();
    return true;
  }

  // Why take() refused a place, or "".
  const std::string& failure() const { return failure_; }

  // Writes `head`, then every row, to `out`; on failure says why in *err.
  // Nothing is written before the read-back of the temporary file has
  // begun well.
  bool writeTo(std::ostream& out, const std::string& head, std::string* err) {
    if (spill_ < 0) {
      return writeOut(out, head.data(), head.size(), err) &&
             writeOut(out, rows_.data(), rows_.size(), err);
    }
    const std::string cannotReadBack =
        "cannot read the listing back from its temporary file: ";
    if (lseek(spill_, 0, SEEK_SET) != 0) {
      *err = cannotReadBack + systemReason();
      return false;
    }
    std::unique_ptr<char[]> block(new char[kRowsInMemory]);
    FileSource spilled(spill_);
    for (bool first = true;; first = false) {
      size_t got = 0;
      std::string reason;
      if (!spilled.read(block.get(), kRowsInMemory, &got, &reason)) {
        *err = cannotReadBack + reason;
        return false;
      }
      if (first && !writeOut(out, head.data(), head.size(), err)) return false;
      if (got == 0) break;
      if (!writeOut(out, block.get(), got, err)) return false;
    }
    return writeOut(out, rows_.data(), rows_.size(), err);
  }

 private:
  // Moves the rows in memory to the temporary file, which it makes the
  // first time.
  bool spill(std::string* err) {
    const std::string folder = temporaryFolder();
    if (spill_ < 0) {
      spill_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (spill_ < 0 &&
          (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a named one, unlinked.
        std::string name = folder + "/entry-lines.XXXXXX";
        spill_ = mkostemp(&name[0], O_CLOEXEC);
        if (spill_ >= 0) unlink(name.c_str());
      }
    }
    if (spill_ >= 0 && writeAll(spill_, rows_.data(), rows_.size())) {
      return true;
    }
    failure_ = "cannot keep the listing in a temporary file in " + folder +
               ": " + systemReason();
    *err = failure_;
    return false;
  }

  ColumnWidths widths_;
  std::string rows_;
  int spill_ = -1;
  std::string failure_;
};

int usageError(std::ostream& err, const std::string& message) {
  err << "entry-lines: " << message << "\nTry 'entry-lines --help'.\n";
  return 2;
}

// Opens the table for reading. A FIFO with no writer neither holds the
// open up nor, once open, the reads: they find its end.
int openTable(const std::string& table) {
  const int fd = open(table.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fd;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

int listTable(const std::string& table, std::ostream& out, std::ostream& err) {
  const int fd = openTable(table);
  if (fd < 0) {
    err << "entry-lines: cannot read " << table << ": " << systemReason()
        << '\n';
    return 1;
  }
  struct stat before;
  if (fstat(fd, &before) != 0) {
    err << "entry-lines: cannot check " << table << ": " << systemReason()
        << '\n';
    close(fd);
    return 1;
  }
  // No table of this size has more lines than bytes and one; a table that
  // is not a regular file may have any number.
  const bool regular = S_ISREG(before.st_mode);
  const ColumnWidths widths(regular ? static_cast<uint64_t>(before.st_size) + 1
                                    : kLargestAnswer);
  if (regular && takeTableLease(fd) == LeaseOutcome::kOpenForWriting) {
    err << "entry-lines: warning: " << table
        << " is open for writing by another program, so changes made through "
           "it may not be seen\n";
  }

  FileSource stream(fd);
  LimitedSource file(&stream, static_cast<uint64_t>(before.st_size) + 1);
  RowStore rows(widths);
  TableSummary summary;
  TableError error;
  const bool wellFormed =
      readTable(regular ? static_cast<ByteSource*>(&file) : &stream, &rows,
                &summary, &error);
  // The listing holds for the table only if it stayed as it was.
  struct stat after;
  const bool checked = !regular || fstat(fd, &after) == 0;
  const int checkError = errno;
  const bool changed =
      regular && (tableLeaseBroken() || (checked && !sameFile(before, after)));
  releaseTableLease();
  close(fd);
  if (!checked && !changed) {
    err << "entry-lines: cannot check " << table << ": " << strerror(checkError)
        << '\n';
    return 1;
  }
  if (changed) {
    err << "entry-lines: " << table << " changed while it was being read\n";
    return 1;
  }
  if (!wellFormed) {
    if (!rows.failure().empty()) {
      err << "entry-lines: " << rows.failure() << '\n';
    } else if (error.inText) {
      err << table << ':' << error.line << ':' << error.column << ": "
          << error.message << '\n';
    } else {
      err << "entry-lines: cannot read " << table << ": " << error.message
          << '\n';
    }
    return 1;
  }

  std::string reason;
  const std::string head = table + ": " + std::to_string(summary.entries) +
                           (summary.entries == 1 ? " entry, " : " entries, ") +
                           std::to_string(summary.lines) +
                           (summary.lines == 1 ? " line\n" : " lines\n") +
                           listingTitles(widths);
  if (!rows.writeTo(out, head, &reason) || !flushOut(out, &reason)) {
    err << "entry-lines: " << reason << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

ColumnWidths::ColumnWidths(uint64_t largestLine)
    : answer(std::max<size_t>(6, digits(largestLine))),
      lines(std::max<size_t>(5, 2 * digits(largestLine) + 1)) {}

std::string listingTitles(const ColumnWidths& widths) {
  std::string row;
  padLeft(&row, "answer", widths.answer);
  row += "  ";
  padRight(&row, "lines", widths.lines);
  row += "  ";
  padRight(&row, "species", kSpeciesWidth);
  row += "  variant\n";
  return row;
}

void appendListingRow(const Place& place, const ColumnWidths& widths,
                      std::string* rows) {
  // Rows are made for every entry of a table of any size: the common row
  // is put together in place, without a string a column.
  char row[128];  // Room for the widest numbers and the species.
  char* p = row;
  auto pad = [&p](char* from, size_t width) {
    const size_t used = static_cast<size_t>(p - from);
    if (used < width) {
      memset(p, ' ', width - used);
      p += width - used;
    }
  };
  auto padLeftNumber = [&p](uint64_t n, size_t width) {
    char digits[20];
    const size_t size =
        static_cast<size_t>(std::to_chars(digits, digits + 20, n).ptr - digits);
    if (size < width) {
      memset(p, ' ', width - size);
      p += width - size;
    }
    memcpy(p, digits, size);
    p += size;
  };
  const std::string obstacle = obstacleOf(place);
  if (obstacle.empty()) {
    padLeftNumber(entryGoesAfter(place) - 1, widths.answer);
  } else {
    memset(p, ' ', widths.answer - 1);
    p += widths.answer - 1;
    *p++ = '-';
  }
  *p++ = ' ';
  *p++ = ' ';
  char* from = p;
  p = std::to_chars(p, p + 20, place.firstLine).ptr;
  *p++ = '-';
  p = std::to_chars(p, p + 20, place.lastLine).ptr;
  pad(from, widths.lines);
  *p++ = ' ';
  *p++ = ' ';
  from = p;
  memcpy(p, place.species.data(), place.species.size());
  p += place.species.size();
  pad(from, kSpeciesWidth);
  *p++ = ' ';
  *p++ = ' ';
  rows->append(row, static_cast<size_t>(p - row));
  const size_t notes = rows->size();
  appendVariantColumn(place, rows);
  if (!obstacle.empty()) {
    if (rows->size() > notes) rows->append("; ");
    rows->append(obstacle);
  }
  // No trailing spaces: the last columns may be empty.
  rows->erase(rows->find_last_not_of(' ') + 1);
  rows->push_back('\n');
}

int runEntryLines(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err) {
  std::vector<std::string> operands;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      out << kUsage << kHelp;
      return 0;
    } else if (arg == "--version") {
      out << versionText("entry-lines", ADD_ENTRY_VERSION);
      return 0;
    } else {
      return usageError(err, "unknown option '" + arg + "'");
    }
  }
  if (operands.size() > 1) return usageError(err, "too many tables given");
  try {
    return listTable(operands.empty() ? ADD_ENTRY_TABLE : operands[0], out,
                     err);
  } catch (const std::bad_alloc&) {
    err << "entry-lines: out of memory\n";
    return 1;
  }
}

}  // namespace add_entry
