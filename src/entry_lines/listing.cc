#include "entry_lines/listing.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <new>
#include <ostream>
#include <string_view>

#include "entry_lines/rows.h"
#include "process/files.h"
#include "process/options.h"
#include "process/table_file.h"
#include "process/table_lease.h"
#include "process/version.h"
#include "reader/parallel_read.h"

namespace add_entry {

namespace {

constexpr char kUsage[] =
    "Usage: entry-lines [--format=text|tsv|json] [--species=N] [TABLE]\n";
constexpr char kHelp[] =
    "Lists the places in a resource table where add-entry can put a new\n"
    "entry, with the answer to give add-entry's line question for each, and\n"
    "checks that the table is well-formed. TABLE is " ADD_ENTRY_TABLE
    "\n"
    "when it is not given, and standard input when it is -.\n"
    "\n"
    "  --format=text  columns for people (the default)\n"
    "  --format=tsv   a header row, then one tab-separated row a place:\n"
    "                 answer (empty where there is none), first_line,\n"
    "                 last_line, species, form, female, shiny, lgpe, reason\n"
    "  --format=json  one JSON document with the same fields\n"
    "  --species=N    only the places after entries of species N, then the\n"
    "                 answer that keeps the entries in order of species\n"
    "                 (in TSV, a last column \"row\" says \"in_order\" on "
    "that\n"
    "                 row and \"place\" on the others)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "An option's value may also be the next argument: --species 25.\n"
    "\n"
    "The answer for a new entry of species 25, in order of species, in a\n"
    "script with bash's pipefail set, which stops it where there is none:\n"
    "  entry-lines --species=25 --format=tsv |\n"
    "    awk -F'\\t' '$10 == \"in_order\" { print $1 }'\n"
    "\n"
    "Exit status: 0 for a well-formed table, 1 for a table that is not\n"
    "well-formed or cannot be read, 2 for a usage error, 3 where --species\n"
    "finds no answer that keeps the entries in order of species (the\n"
    "listing is written all the same, and the reason on standard error).\n";
// Rows beyond this much text wait in a temporary file, so that memory stays
// flat for a table of any size: a quarter of a megabyte keeps a parallel
// read's peak well under 8 MiB, where a whole one reached its edge, and
// spilling the rest costs nothing that shows (docs/benchmarks.md).
constexpr size_t kRowsInMemory = size_t{256} << 10;
// Longer than most rows: those that wait in memory stay within
// kRowsInMemory + kLongRow bytes.
constexpr size_t kLongRow = 4096;
// The temporary files hold this much each, the first eight; each eight
// after them twice as much as the eight before. The kernel frees a file's
// pages as the listing ends, and several files are freed side by side
// (closeSideBySide) in a fraction of the time that one takes. The doubling
// keeps the files few for any table.
constexpr size_t kSpillFileBytes = size_t{4} << 20;

// What temporary file `index` (from 0) holds: the shift stays small for
// any number of bytes, as each eight files take twice the bytes before.
size_t spillFileBytes(size_t index) { return kSpillFileBytes << index / 8; }

// The folder for temporary files: TMPDIR's, or /tmp.
std::string temporaryFolder() {
  const char* folder = getenv("TMPDIR");
  return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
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

// What to list: the format, and the species whose places alone are listed
// (all when `species` is unset).
struct ListingRequest {
  ListingFormat format = ListingFormat::kText;
  bool bySpecies = false;
  // Compared with the entries' species by value (numberValue).
  double species = 0;
};

// Holds the rows until the table is known to be well-formed: in memory,
// and past kRowsInMemory in unnamed temporary files, one after another.
// For a listing by species it also finds the place that keeps the entries
// in order.
class RowStore : public PlaceSink {
 public:
  RowStore(const ListingRequest& request, const ColumnWidths& widths)
      : request_(request), writer_(request.format, widths, request.bySpecies) {
    // Room for the rows that wait in memory and one more, made once: grown
    // by doubling, the string would take twice that. Pages untouched cost
    // nothing.
    rows_.reserve(kRowsInMemory + kLongRow);
  }
  ~RowStore() override { closeSideBySide(spills_); }
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  Take take(const Place& place, std::string* err) override {
    if (request_.bySpecies && !keep(place)) return Take::kGoOn;
    writer_.appendRow(place, &rows_);
    if (rows_.size() < kRowsInMemory) return Take::kGoOn;
    if (!spill(err)) return Take::kFailed;
    rows_.clear();
    return Take::kGoOn;
  }

  // Why take() refused a place, or "".
  const std::string& failure() const { return failure_; }

  const ListingWriter& writer() const { return writer_; }
  const InOrder& inOrder() const { return inOrder_; }

  // Writes `head`, then every row, to `out`; on failure says why in *err.
  // Nothing is written before the read-back of the temporary files has
  // begun well. Where `outFd` is the descriptor behind `out`, the rows
  // after the first block go to it from the files with no copy through
  // memory, as far as the kernel will send them so; the rest, by reading
  // and writing.
  bool writeTo(std::ostream& out, int outFd, const std::string& head,
               std::string* err) {
    if (spills_.empty()) {
      return writeOut(out, head.data(), head.size(), err) &&
             writeOut(out, rows_.data(), rows_.size(), err);
    }
    std::unique_ptr<char[]> block(new char[kRowsInMemory]);
    bool sending = outFd >= 0;
    for (size_t i = 0; i < spills_.size(); ++i) {
      if (!writeSpilled(spills_[i], i == 0 ? &head : nullptr, block.get(), out,
                        outFd, &sending, err)) {
        return false;
      }
    }
    return writeOut(out, rows_.data(), rows_.size(), err);
  }

 private:
  // Writes the rows in the temporary file `fd` to `out`, after `head` if
  // given, once the file's first block has been read back; `block` is room
  // for a block. While *sending, the rows past the head's go to `outFd`
  // with sendfile; *sending ends where the kernel will send no more.
  bool writeSpilled(int fd, const std::string* head, char* block,
                    std::ostream& out, int outFd, bool* sending,
                    std::string* err) {
    const std::string cannotReadBack =
        "cannot read the listing back from its temporary file: ";
    if (lseek(fd, 0, SEEK_SET) != 0) {
      *err = cannotReadBack + systemReason();
      return false;
    }
    FileSource spilled(fd);
    for (bool first = true;; first = false) {
      if (*sending && (head == nullptr || !first)) {
        if (!flushOut(out, err)) return false;
        *sending = sendRest(fd, outFd);
      }
      size_t got = 0;
      std::string reason;
      if (!spilled.read(block, kRowsInMemory, &got, &reason)) {
        *err = cannotReadBack + reason;
        return false;
      }
      if (head != nullptr && first &&
          !writeOut(out, head->data(), head->size(), err)) {
        return false;
      }
      if (got == 0) return true;
      if (!writeOut(out, block, got, err)) return false;
    }
  }

  // Sends the file `fd` from its offset to its end to `outFd`, moving the
  // offset past what was sent. False where the kernel will not send (to a
  // file opened to append, say) or a send failed: the reads and writes
  // that go on from there meet any fault again, and name it.
  static bool sendRest(int fd, int outFd) {
    for (;;) {
      const ssize_t sent = sendfile(outFd, fd, nullptr, size_t{1} << 30);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return sent == 0;
    }
  }

  // Moves the rows in memory to the temporary files, making a new one
  // where the last is full.
  bool spill(std::string* err) {
    const std::string folder = temporaryFolder();
    if (spills_.empty() ||
        spilledInLast_ >= spillFileBytes(spills_.size() - 1)) {
      int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      if (fd < 0 && lacksUnnamedFiles(errno)) {
        // A file system without unnamed files: a named one, unlinked.
        std::string name = folder + "/entry-lines.XXXXXX";
        fd = mkostemp(&name[0], O_CLOEXEC);
        if (fd >= 0) unlink(name.c_str());
      }
      if (fd < 0) return cannotSpill(folder, err);
      spills_.push_back(fd);
      spilledInLast_ = 0;
    }
    if (!writeAll(spills_.back(), rows_.data(), rows_.size())) {
      return cannotSpill(folder, err);
    }
    spilledInLast_ += rows_.size();
    return true;
  }

  // Why a spill into `folder` failed, from errno.
  bool cannotSpill(const std::string& folder, std::string* err) {
    failure_ = "cannot keep the listing in a temporary file in " + folder +
               ": " + systemReason();
    *err = failure_;
    return false;
  }

  // Whether the place is one of the species asked for; follows the order
  // of species on the way. Species are compared by value, as a JSON5 reader
  // reads them (25, 25.0 and 0x19 are one species); a NaN matches none and
  // is passed over, while an entry with no species leaves no order.
  bool keep(const Place& place) {
    if (place.header) {
      inOrder_.place = place;
      return false;
    }
    double species = 0;
    if (!numberValue(place.species, &species)) {
      inOrder_.inOrder = false;
      return false;
    }
    if (std::isnan(species)) return false;
    if (sawEntry_ && species < lastSpecies_) inOrder_.inOrder = false;
    sawEntry_ = true;
    lastSpecies_ = species;
    if (species <= request_.species && inOrder_.inOrder) {
      inOrder_.place = place;
    }
    return species == request_.species;
  }

  ListingRequest request_;
  ListingWriter writer_;
  InOrder inOrder_;
  bool sawEntry_ = false;
  double lastSpecies_ = 0;
  std::string rows_;
  // The temporary files, in order, and how much the last holds.
  std::vector<int> spills_;
  size_t spilledInLast_ = 0;
  std::string failure_;
};

int usageError(std::ostream& err, const std::string& message) {
  err << "entry-lines: " << message << "\nTry 'entry-lines --help'.\n";
  return 2;
}

// Opens the table for reading. A FIFO with no writer neither holds the
// open up nor, once open, the reads: they find its end.
int openTable(const std::string& table) {
  UniqueFd fd(open(table.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return -1;
  // A failure closes the descriptor and keeps the errno it set.
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return -1;
  }
  return fd.release();
}

// The table being listed: its descriptor (standard input's, or one of its
// own), its name in messages, and its status before the read.
struct ListedTable {
  std::string name;
  int fd = -1;
  bool standardInput = false;
  struct stat before = {};
  bool regular() const { return S_ISREG(before.st_mode); }
};

// Opens `path` ("-" for standard input) and looks at it; says why on `err`
// where that fails, closing what it opened.
bool openListed(const std::string& path, std::ostream& err,
                ListedTable* table) {
  // "-" is standard input, which stays open.
  table->standardInput = path == "-";
  table->name = table->standardInput ? "standard input" : path;
  table->fd = table->standardInput ? STDIN_FILENO : openTable(table->name);
  if (table->fd < 0) {
    err << "entry-lines: cannot read " << table->name << ": " << systemReason()
        << '\n';
    return false;
  }
  if (fstat(table->fd, &table->before) == 0) return true;
  err << "entry-lines: cannot check " << table->name << ": " << systemReason()
      << '\n';
  if (!table->standardInput) close(table->fd);
  return false;
}

// Ends the read of `table`: gives up its lease and closes it. Whether the
// listing holds for the table, which it does only if the table stayed as it
// was; says why on `err` where it does not.
bool endRead(const ListedTable& table, std::ostream& err) {
  struct stat after;
  const bool checked = !table.regular() || fstat(table.fd, &after) == 0;
  const int checkError = errno;
  const bool changed =
      table.regular() &&
      (tableLeaseBroken() || (checked && !sameFile(table.before, after)));
  releaseTableLease();
  if (!table.standardInput) close(table.fd);
  if (changed) {
    err << "entry-lines: " << table.name
        << " changed while it was being read\n";
    return false;
  }
  if (!checked) {
    err << "entry-lines: cannot check " << table.name << ": "
        << strerror(checkError) << '\n';
    return false;
  }
  return true;
}

// Says on `err` why the table was not read as well-formed.
void reportNotRead(const std::string& table, const RowStore& rows,
                   const TableError& error, std::ostream& err) {
  if (!rows.failure().empty()) {
    err << "entry-lines: " << rows.failure() << '\n';
  } else if (error.inText) {
    err << table << ':' << error.line << ':' << error.column << ": "
        << error.message << '\n';
  } else {
    err << "entry-lines: cannot read " << table << ": " << error.message
        << '\n';
  }
}

// Writes the listing of a well-formed table, and gives the exit status.
int writeListing(const std::string& table, const ListingRequest& request,
                 RowStore& rows, const TableSummary& summary, std::ostream& out,
                 int outFd, std::ostream& err) {
  std::string reason;
  const std::string head =
      rows.writer().head(table, summary.entries, summary.lines);
  const std::string tail =
      rows.writer().tail(request.bySpecies ? &rows.inOrder() : nullptr);
  if (!rows.writeTo(out, outFd, head, &reason) ||
      !writeOut(out, tail.data(), tail.size(), &reason) ||
      !flushOut(out, &reason)) {
    err << "entry-lines: " << reason << '\n';
    return 1;
  }
  // A script that takes the in-order row's answer must not go on with an
  // empty one.
  if (request.bySpecies) {
    const std::string obstacle = inOrderObstacle(rows.inOrder());
    if (!obstacle.empty()) {
      err << "entry-lines: no answer puts the new entry in order of species: "
          << obstacle << '\n';
      return kNoAnswerInOrder;
    }
  }
  return 0;
}

int listTable(const std::string& path, const ListingRequest& request,
              std::ostream& out, int outFd, std::ostream& err) {
  ListedTable table;
  if (!openListed(path, err, &table)) return 1;
  const uint64_t size = static_cast<uint64_t>(table.before.st_size);
  // No table of this size has more lines than bytes and one; a table that
  // is not a regular file may have any number.
  const ColumnWidths widths(table.regular() ? size + 1 : kLargestAnswer);
  if (table.regular() &&
      takeTableLease(table.fd) == LeaseOutcome::kOpenForWriting) {
    err << "entry-lines: warning: " << openForWritingWarning(table.name)
        << '\n';
  }
  // A regular file is read in parallel where that pays, and no further
  // than a byte past its size; anything else in order, to its end.
  FileSource stream(table.fd);
  RowStore rows(request, widths);
  TableSummary summary;
  TableError error;
  const bool wellFormed =
      table.regular()
          ? readTableInParallel(table.fd, size, &rows, &summary, &error)
          : readTable(&stream, &rows, &summary, &error);
  if (!endRead(table, err)) return 1;
  if (!wellFormed) {
    reportNotRead(table.name, rows, error, err);
    return 1;
  }
  return writeListing(table.name, request, rows, summary, out, outFd, err);
}

// Sets *species from the value of --species: a whole number in decimal,
// with a sign or none.
bool speciesAsked(const std::string& value, double* species) {
  const size_t digits = value[0] == '-' || value[0] == '+' ? 1 : 0;
  int64_t whole = 0;
  if (value.size() == digits ||
      !isdigit(static_cast<unsigned char>(value[digits])) ||
      !wholeNumber(value, &whole)) {
    return false;
  }
  *species = static_cast<double>(whole);
  return true;
}

}  // namespace

int runEntryLines(const std::vector<std::string>& args, std::ostream& out,
                  std::ostream& err, int outFd) {
  std::vector<std::string> operands;
  ListingRequest request;
  bool optionsEnded = false;
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& arg = args[at];
    std::string value;
    bool missing = false;
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (optionValue(args, "--format", &at, &value, &missing)) {
      if (missing) {
        return usageError(
            err, "--format needs a format: --format=text, tsv or json");
      }
      if (value == "text") {
        request.format = ListingFormat::kText;
      } else if (value == "tsv") {
        request.format = ListingFormat::kTsv;
      } else if (value == "json") {
        request.format = ListingFormat::kJson;
      } else {
        return usageError(err,
                          "unknown format '" + value + "': text, tsv or json");
      }
    } else if (optionValue(args, "--species", &at, &value, &missing)) {
      if (missing) {
        return usageError(err, "--species needs a species number: --species=N");
      }
      if (!speciesAsked(value, &request.species)) {
        return usageError(
            err, "--species takes a species number, not '" + value + "'");
      }
      request.bySpecies = true;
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
    return listTable(operands.empty() ? ADD_ENTRY_TABLE : operands[0], request,
                     out, outFd, err);
  } catch (const std::bad_alloc&) {
    err << "entry-lines: out of memory\n";
    return 1;
  }
}

}  // namespace add_entry
