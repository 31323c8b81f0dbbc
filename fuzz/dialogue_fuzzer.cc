// Runs whole dialogues in-process. The fuzzer's bytes are a block size, a
// table and the console input: the first byte sets the size of the blocks
// the table is copied in (1 to 64 bytes, so that every run crosses many
// block seams), the next two (little-endian) give the table's length, the
// table follows and the rest is typed on the console. Each run is checked
// against the splice rules, computed here independently of the copier:
// either no table was written and the status is 1, or the output is the
// table's first N+1 lines, the entry, then the rest of the table, each line
// ending in one newline. Where the table reader reads the whole table as
// well-formed, the line check must take exactly the answers at which the
// reader reads that output as well-formed with one entry more.

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue/dialogue.h"
#include "reader/table_reader.h"
#include "table/entry.h"
#include "table/table_splice.h"
#include "testing/string_source.h"

namespace {

using add_entry::EntryRequest;

void check(bool ok, const char* what) {
  if (ok) return;
  fprintf(stderr, "rule broken: %s\n", what);
  abort();
}

std::filesystem::path gFolder;

void removeFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(gFolder, ignored);
}

// A folder in memory where there is one, since every run syncs its output.
const std::filesystem::path& folder() {
  if (gFolder.empty()) {
    std::string pattern = (access("/dev/shm", W_OK | X_OK) == 0
                               ? std::filesystem::path("/dev/shm")
                               : std::filesystem::temp_directory_path()) /
                          "add-entry-fuzz-XXXXXX";
    check(mkdtemp(pattern.data()) != nullptr, "scratch folder created");
    gFolder = pattern;
    std::filesystem::create_directory(gFolder / "out");
    atexit(removeFolder);
  }
  return gFolder;
}

std::vector<std::string> splitLines(const std::string& table) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    lines.push_back(table.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The table's lines with `entry` after the first n+1 of them; nothing when
// it has fewer.
std::optional<std::string> spliced(const std::vector<std::string>& lines,
                                   uint32_t n, const std::string& entry) {
  if (uint64_t{n} + 1 > lines.size()) return std::nullopt;
  std::string output;
  for (size_t i = 0; i < lines.size(); ++i) {
    output += lines[i] + "\n";
    if (i == n) output += entry;
  }
  return output;
}

class NoSink : public add_entry::PlaceSink {
 public:
  add_entry::Take take(const add_entry::Place&, std::string*) override {
    return add_entry::Take::kGoOn;
  }
};

// The number of entries of `text` when the reader reads it as well-formed.
std::optional<uint64_t> entriesOf(const std::string& text) {
  add_entry::StringSource source(text, text.size() + 1);
  NoSink sink;
  add_entry::TableSummary summary;
  add_entry::TableError error;
  if (!readTable(&source, &sink, &summary, &error)) return std::nullopt;
  return summary.entries;
}

// The output the run should write, or nothing when it should write none.
std::optional<std::string> expectedOutput(const std::string& table,
                                          const std::string& console) {
  const std::vector<std::string> lines = splitLines(table);
  std::istringstream in(console);
  EntryRequest request;
  uint32_t n = 0;
  in >> request.species >> n;
  if (uint64_t{n} + 1 > lines.size()) return std::nullopt;
  in >> request.modelPath >> request.configPath >> request.archiveName >>
      request.battleAnimPath >> request.campAnimPath >> request.fieldAnimPath;
  for (bool* flag : {&request.female, &request.shiny, &request.lgpe}) {
    int32_t code = 0;
    in >> code;
    if (code != 1 && code != 2) return std::nullopt;
    *flag = code == 1;
  }
  return spliced(lines, n, add_entry::renderEntry(request));
}

// Whether the line check should take the answer to the line question in
// `console`; nothing where it need not be asked, or cannot tell.
std::optional<bool> lineTaken(const std::string& table,
                              const std::string& console) {
  std::istringstream in(console);
  int32_t species = 0;
  uint32_t n = 0;
  in >> species >> n;
  if (in.fail() && n == 0) return std::nullopt;  // No line number was given.
  const std::optional<uint64_t> entries = entriesOf(table);
  if (!entries) return std::nullopt;
  EntryRequest request;
  const std::optional<std::string> output =
      spliced(splitLines(table), n, add_entry::renderEntry(request));
  return output && entriesOf(*output) == *entries + 1;
}

std::set<std::string> namesIn(const std::filesystem::path& path) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(path)) {
    names.insert(item.path().filename().string());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const size_t blockSize = data[0] % 64 + 1;
  const size_t tableSize = std::min<size_t>(data[1] | (data[2] << 8), size - 3);
  const std::string table(data + 3, data + 3 + tableSize);
  const std::string console(data + 3 + tableSize, data + size);

  const std::filesystem::path& dir = folder();
  std::ofstream(dir / add_entry::kTableName, std::ios::binary) << table;
  unlink((dir / add_entry::kOutputName).c_str());

  std::istringstream in(console);
  std::ostringstream out, err;
  const int status =
      add_entry::runDialogue(in, out, err, dir.string(), blockSize);

  const std::optional<std::string> expected = expectedOutput(table, console);
  const std::optional<bool> taken = lineTaken(table, console);
  const std::set<std::string> names = namesIn(dir / "out");
  // A warning that the line could not be checked may come first.
  std::string errText = err.str();
  const std::string warning = "add-entry: warning: ";
  if (errText.rfind(warning, 0) == 0) {
    check(!taken.has_value(), "a table the reader reads gets no warning");
    errText.erase(0, errText.find('\n') + 1);
  }
  // A line check's refusal: "answer N would put ..." or "answer N is past
  // the end ...".
  const bool refused = errText.rfind("add-entry: answer ", 0) == 0;
  if (taken) {
    check(refused != *taken, "the check takes the answers the reader does");
  }
  const std::string outText = out.str();
  const std::string done = "\nDone! Now have a fun day!\n";
  if (expected && !refused) {
    check(status == 0, "a table that should be written gives status 0");
    check(errText.empty(), "a completed run writes nothing on stderr");
    check(outText.size() >= done.size() &&
              outText.compare(outText.size() - done.size(), done.size(),
                              done) == 0,
          "a completed run ends with the completion message");
    check(names == std::set<std::string>{"poke_resource_table.json"},
          "out holds the output and nothing else");
    std::ifstream file(dir / add_entry::kOutputName, std::ios::binary);
    const std::string written(std::istreambuf_iterator<char>(file), {});
    check(written == *expected, "the output is head, entry, tail");
  } else {
    check(status == 1, "a run that writes no table gives status 1");
    check(names.empty(), "out holds no output and no temporary file");
    check(errText.rfind("add-entry: ", 0) == 0 &&
              std::count(errText.begin(), errText.end(), '\n') == 1 &&
              errText.back() == '\n',
          "a run that writes no table says why in one line");
    check(outText.find("Done!") == std::string::npos,
          "no completion message without a table");
  }
  return 0;
}
