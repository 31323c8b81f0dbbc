#include "table/table_splice.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testing/same_bytes.h"
#include "testing/scratch_folder.h"

namespace add_entry {
namespace {

// Compared with a listing that includes hidden names, so a temporary file left in "out" shows up
// as an extra element and fails the test.
const std::set<std::string> kOnlyTheOutput = {"poke_resource_table.json"};

// A folder holding `table` and an empty "out".
struct Fixture {
  // Gives open() the two things it insists on, a regular table file and an existing "out" folder.
  // A test that needs either of them missing or of another kind starts from a bare ScratchFolder
  // instead.
  explicit Fixture(const std::string& table) {
    folder.write(kTableName, table);
    mkdir(folder.at("out").c_str(), 0777);
  }
  ScratchFolder folder;
};

// Runs a whole splice of "ENTRY\n" after line n+1 and returns the output.
std::string splice(const std::string& table, uint32_t n) {
  // Must outlive the splice and the final read, because its destructor deletes the folder with the
  // output in it.
  Fixture fixture(table);
  std::string err;
  // From here on the local variable hides the function of the same name.
  std::unique_ptr<TableSplice> splice =
      TableSplice::open(fixture.folder.path(), &err);
  EXPECT_TRUE(splice) << err;
  // EXPECT_TRUE records a failure but goes on, and ASSERT_TRUE cannot be used in a function that
  // returns a value, so this return keeps the calls below from going through a null pointer.
  if (!splice) return "";
  EXPECT_TRUE(splice->copyHead(n, &err)) << err;
  EXPECT_TRUE(splice->writeText("ENTRY\n", &err)) << err;
  EXPECT_TRUE(splice->copyTail(&err)) << err;
  EXPECT_TRUE(splice->finish(&err)) << err;
  // Destroyed before the listing, so that the listing shows what remains once the whole run is
  // over, not just after finish().
  splice.reset();
  EXPECT_EQ(kOnlyTheOutput, fixture.folder.list("out"));
  return fixture.folder.read(kOutputName);
}

// temporaryOwner() gives the process id held in the name, or 0 for a name that does not have the
// exact form. The id may not start with a zero, and ten digits are already too many, while the
// nine digits of 999999999 in the next test must still be taken.
TEST(TableSplice, KnowsTheNamesOfItsTemporaryFiles) {
  struct Case {
    const char* name;
    pid_t owner;
  };
  const Case kCases[] = {
      {".poke_resource_table.json.1234.0", 1234},  // Linked from /proc.
      {".poke_resource_table.json.1234.999", 1234},
      {".poke_resource_table.json.77.aZ09xY", 77},    // From mkostemp.
      {".poke_resource_table.json.1234.", 0},         // No suffix.
      {".poke_resource_table.json.1234.abcdefg", 0},  // Too long a suffix.
      {".poke_resource_table.json.1234.a-b", 0},
      {".poke_resource_table.json.01234.0", 0},  // Not as a pid reads.
      {".poke_resource_table.json.1234567890.0", 0},
      {".poke_resource_table.json.aZ09xY", 0},  // An older run's.
      {".poke_resource_table.json..0", 0},
      {"poke_resource_table.json.1234.0", 0},
      {".poke_resource_table.json", 0},
      {"notes.txt", 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.owner, temporaryOwner(c.name)) << c.name;
  }
}

TEST(TableSplice, RemovesTheTemporaryFilesOfRunsThatAreGone) {
  // A run holds its hidden file locked for as long as it lives: a file that
  // nobody holds is a dead run's, whatever process id its name carries (in
  // a pid namespace, that of a live process, this one's included).
  Fixture fixture("a\n");
  // Putting this process's own id in one stale name and in the live one shows that the lock
  // decides, not whether the process exists.
  const std::string self = std::to_string(getpid());
  const std::string stale[] = {".poke_resource_table.json.999999999.0",
                               ".poke_resource_table.json." + self + ".Ab12Cd"};
  const std::string live = ".poke_resource_table.json." + self + ".0";
  const std::string kept[] = {
      live,
      ".poke_resource_table.json.Ab12Cd",  // No pid in the name.
      "notes.txt",
  };
  for (const std::string& name : stale)
    fixture.folder.write("out/" + name, "x");
  for (const std::string& name : kept) fixture.folder.write("out/" + name, "x");
  // An flock lock belongs to the open file description, not to the process. A second open of the
  // file within this same process therefore meets the lock just as another process would, and one
  // process is enough for the test.
  const int held = ::open(fixture.folder.at("out/" + live).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(0, flock(held, LOCK_SH));
  // A folder with such a name is not a file this program made.
  const std::string folderName = ".poke_resource_table.json.999999999.1";
  mkdir(fixture.folder.at("out/" + folderName).c_str(), 0777);

  std::string err;
  // The returned object is a temporary that is destroyed within this statement, so the run has
  // ended before "out" is listed. Nothing was finished, which is why the expected names hold no
  // output file.
  EXPECT_TRUE(TableSplice::open(fixture.folder.path(), &err)) << err;
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  expected.insert(folderName);
  EXPECT_EQ(expected, fixture.folder.list("out"));
  close(held);
}

TEST(TableSplice, SplicesAfterTheChosenLine) {
  struct Case {
    const char* what;
    std::string table;
    // Counts from zero: the head is the first n + 1 lines. With "a\nb\nc\nd\n" and n = 1 the head
    // is "a\nb\n", and the entry comes before "c".
    uint32_t n;
    std::string expected;
  };
  const Case kCases[] = {
      {"N = 0 copies the first line only", "a\nb\nc\n", 0, "a\nENTRY\nb\nc\n"},
      {"in the middle", "a\nb\nc\nd\n", 1, "a\nb\nENTRY\nc\nd\n"},
      {"after the last line: no empty line follows", "a\nb\n", 1,
       "a\nb\nENTRY\n"},
      {"no final newline: the tail's last line gets one", "a\nb\nc", 0,
       "a\nENTRY\nb\nc\n"},
      {"no final newline: the head's last line gets one", "a\nb", 1,
       "a\nb\nENTRY\n"},
      {"carriage returns stay in their lines", "a\r\nb\r\nc\r\n", 0,
       "a\r\nENTRY\nb\r\nc\r\n"},
      {"a lone carriage return is part of the last line", "a\nb\r", 0,
       "a\nENTRY\nb\r\n"},
      {"empty lines are lines", "\n\n\n", 1, "\n\nENTRY\n\n"},
      {"a one-line table without newline", "x", 0, "x\nENTRY\n"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.expected, splice(c.table, c.n)) << c.what;
  }
}

TEST(TableSplice, LongLinesAndTablesLargerThanOneBlock) {
  const std::string megabyteLine(1 << 20, 'x');
  EXPECT_TRUE(sameBytes(megabyteLine + "\nENTRY\ny\n" + megabyteLine + "\n",
                        splice(megabyteLine + "\ny\n" + megabyteLine, 0)));

  // Many short lines: the head spans several blocks and ends inside a later
  // one, and the tail takes several blocks too. The table is large enough
  // for the writeback to go to a thread of its own.
  std::string head, tail;
  for (int i = 0; i < 300000; ++i) {
    head += "head line " + std::to_string(i) + "\n";
    tail += "tail line " + std::to_string(i) + "\n";
  }
  ASSERT_GT(head.size() + tail.size(), Writeback::kThreadFrom);
  EXPECT_TRUE(sameBytes(head + "ENTRY\n" + tail, splice(head + tail, 299999)));
  tail.pop_back();  // The table now ends without a newline.
  EXPECT_TRUE(
      sameBytes(head + "ENTRY\n" + tail + "\n", splice(head + tail, 299999)));
  EXPECT_TRUE(
      sameBytes(head + tail + "\nENTRY\n", splice(head + tail, 599999)));
}

TEST(TableSplice, ATableLinkedFromAnotherFileSystem) {
  struct stat shm, temp;
  if (stat("/dev/shm", &shm) != 0 ||
      stat(std::filesystem::temp_directory_path().c_str(), &temp) != 0 ||
      shm.st_dev == temp.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  std::string table;
  for (int i = 0; i < 100000; ++i) table += "line " + std::to_string(i) + "\n";
  table += "no newline";
  char shmName[] = "/dev/shm/add-entry-test-XXXXXX";
  const int fd = mkstemp(shmName);
  if (fd < 0) GTEST_SKIP() << "cannot write to /dev/shm";
  struct RemoveAtEnd {
    const char* path;
    ~RemoveAtEnd() { unlink(path); }
  } removeShm{shmName};
  ASSERT_EQ(static_cast<ssize_t>(table.size()),
            write(fd, table.data(), table.size()));
  close(fd);

  Fixture fixture("");
  unlink(fixture.folder.at(kTableName).c_str());
  ASSERT_EQ(0, symlink(shmName, fixture.folder.at(kTableName).c_str()));
  std::string err;
  std::unique_ptr<TableSplice> splice =
      TableSplice::open(fixture.folder.path(), &err);
  ASSERT_TRUE(splice) << err;
  EXPECT_TRUE(splice->copyHead(0, &err) && splice->writeText("ENTRY\n", &err) &&
              splice->copyTail(&err) && splice->finish(&err))
      << err;
  EXPECT_TRUE(sameBytes("line 0\nENTRY\n" + table.substr(7) + "\n",
                        fixture.folder.read(kOutputName)));
}

TEST(TableSplice, LineNumberPastTheEndWritesNothing) {
  struct Case {
    std::string table;
    uint32_t n;
    const char* message;
  };
  // The largest answer is the number of lines less one, so two lines allow 0 and 1. The last row
  // uses the largest uint32_t, for which n + 1 in 32 bits would wrap to 0 and look like a head of
  // no lines.
  const Case kCases[] = {
      {"", 0,
       "answer 0 is past the end of poke_resource_table.json (it is empty, "
       "so no answer is taken); entry-lines lists the answers that put the "
       "entry between entries"},
      {"a\nb\n", 2,
       "answer 2 is past the end of poke_resource_table.json (2 lines, so "
       "the largest answer is 1); entry-lines lists the answers that put the "
       "entry between entries"},
      // A last line without a newline still counts.
      {"a\nb", 2,
       "answer 2 is past the end of poke_resource_table.json (2 lines, so "
       "the largest answer is 1); entry-lines lists the answers that put the "
       "entry between entries"},
      {"a", 4294967295u,
       "answer 4294967295 is past the end of poke_resource_table.json (1 "
       "line, so the largest answer is 0); entry-lines lists the answers "
       "that put the entry between entries"},
  };
  for (const Case& c : kCases) {
    Fixture fixture(c.table);
    fixture.folder.write(kOutputName, "earlier output\n");
    std::string err;
    std::unique_ptr<TableSplice> splice =
        TableSplice::open(fixture.folder.path(), &err);
    // Even an empty table opens. The line number is judged only by copyHead, which has to read the
    // lines to count them.
    ASSERT_TRUE(splice) << err;
    EXPECT_FALSE(splice->copyHead(c.n, &err));
    EXPECT_EQ(c.message, err);
    splice.reset();
    EXPECT_EQ(kOnlyTheOutput, fixture.folder.list("out"));
    EXPECT_EQ("earlier output\n", fixture.folder.read(kOutputName));
  }
}

// Everything but finish() is done here, so the complete new content exists and must still not
// replace the earlier output.
TEST(TableSplice, AnUnfinishedSpliceLeavesTheOutputAsItWas) {
  Fixture fixture("a\nb\n");
  fixture.folder.write(kOutputName, "earlier output\n");
  std::string err;
  std::unique_ptr<TableSplice> splice =
      TableSplice::open(fixture.folder.path(), &err);
  ASSERT_TRUE(splice) << err;
  ASSERT_TRUE(splice->copyHead(0, &err));
  ASSERT_TRUE(splice->writeText("ENTRY\n", &err));
  ASSERT_TRUE(splice->copyTail(&err));
  // The temporary file has no name, so nothing of the run shows in "out".
  EXPECT_EQ(kOnlyTheOutput, fixture.folder.list("out"));
  splice.reset();
  EXPECT_EQ(kOnlyTheOutput, fixture.folder.list("out"));
  EXPECT_EQ("earlier output\n", fixture.folder.read(kOutputName));
}

TEST(TableSplice, ATableWhoseNameNamesAnotherFileNowIsNotSpliced) {
  // Each leaves the file opened as it was; only its name changes.
  struct Case {
    const char* what;
    void (*change)(const ScratchFolder& folder);
  };
  const Case kCases[] = {
      {"a copy renamed over it",
       [](const ScratchFolder& f) {
         f.write("copy.json", "a\nb\n");
         EXPECT_EQ(0,
                   rename(f.at("copy.json").c_str(), f.at(kTableName).c_str()));
       }},
      // The file opened is not touched at all: only the name shows it.
      {"the name, a symbolic link, re-pointed to a copy",
       [](const ScratchFolder& f) {
         f.write("copy.json", "a\nb\n");
         EXPECT_EQ(0, symlink("copy.json", f.at("link").c_str()));
         EXPECT_EQ(0, rename(f.at("link").c_str(), f.at(kTableName).c_str()));
       }},
      {"the name removed",
       [](const ScratchFolder& f) {
         EXPECT_EQ(0, unlink(f.at(kTableName).c_str()));
       }},
  };
  for (const Case& c : kCases) {
    // The table's name is a link to the file, as it may be.
    Fixture fixture("");
    fixture.folder.write("real.json", "a\nb\n");
    ASSERT_EQ(0, unlink(fixture.folder.at(kTableName).c_str()));
    ASSERT_EQ(0, symlink("real.json", fixture.folder.at(kTableName).c_str()));
    fixture.folder.write(kOutputName, "earlier output\n");
    std::string err;
    std::unique_ptr<TableSplice> splice =
        TableSplice::open(fixture.folder.path(), &err);
    ASSERT_TRUE(splice) << err;
    ASSERT_TRUE(splice->copyHead(0, &err) && splice->copyTail(&err)) << err;
    c.change(fixture.folder);
    EXPECT_FALSE(splice->finish(&err)) << c.what;
    EXPECT_EQ(
        "poke_resource_table.json changed while add-entry was running; no "
        "table was written",
        err)
        << c.what;
    splice.reset();
    EXPECT_EQ("earlier output\n", fixture.folder.read(kOutputName)) << c.what;
  }
}

TEST(TableSplice, GetsPastAHiddenNameThatIsTakenAlready) {
  // A run killed between its link and its rename leaves its name; one with
  // this process's id, from a pid namespace, say, is passed over.
  Fixture fixture("a\n");
  std::string err;
  std::unique_ptr<TableSplice> splice =
      TableSplice::open(fixture.folder.path(), &err);
  ASSERT_TRUE(splice) << err;
  const std::string taken =
      "out/.poke_resource_table.json." + std::to_string(getpid()) + ".0";
  fixture.folder.write(taken, "left by a run killed outright\n");
  ASSERT_TRUE(splice->copyHead(0, &err) && splice->writeText("ENTRY\n", &err) &&
              splice->copyTail(&err))
      << err;
  EXPECT_TRUE(splice->finish(&err)) << err;
  splice.reset();
  EXPECT_EQ("a\nENTRY\n", fixture.folder.read(kOutputName));
  EXPECT_EQ("left by a run killed outright\n", fixture.folder.read(taken));
}

// Uses lstat so that a symbolic link is reported as a link. With stat, a link left in place of the
// output would pass for the regular file it points to. The result holds the file type as well as
// the permission bits.
mode_t modeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, lstat(path.c_str(), &info));
  return info.st_mode;
}

// Splices without writing any text, so the output equals the table when that ends in a newline.
// The table needs at least one line, or copyHead(0) fails. The object is destroyed on return, so
// callers look at a finished run.
bool finishSplice(const std::string& folder) {
  std::string err;
  std::unique_ptr<TableSplice> splice = TableSplice::open(folder, &err);
  return splice && splice->copyHead(0, &err) && splice->copyTail(&err) &&
         splice->finish(&err);
}

TEST(TableSplice, KeepsOnlyThePermissionBitsOfTheOutputItReplaces) {
  const mode_t kCases[][2] = {
      {0640, 0640},
      // Set-user-ID, set-group-ID and sticky bits do not carry over to a
      // file with new content and maybe a new owner.
      {06755, 0755},
      {01777, 0777},
      // Bits that keep the owner from reading its own new file do not
      // keep the file from replacing the output (for a user other than
      // root, whom no bits stop).
      {0000, 0000},
      {0200, 0200},
      {0222, 0222},
  };
  for (const auto& c : kCases) {
    Fixture fixture("a\n");
    const std::string output = fixture.folder.at(kOutputName);
    fixture.folder.write(kOutputName, "old\n");
    chmod(output.c_str(), c[0]);
    ASSERT_TRUE(finishSplice(fixture.folder.path()));
    EXPECT_EQ(S_IFREG | c[1], modeOf(output)) << std::oct << c[0];
  }
}

TEST(TableSplice, AFirstOutputGetsTheUmaskDefault) {
  Fixture fixture("a\n");
  // A new file's 0666 less the bits of 027 is 0640. The umask belongs to the whole process, so it
  // is changed only after the fixture is made and put back before an assertion can leave the test.
  const mode_t saved = umask(027);
  const bool finished = finishSplice(fixture.folder.path());
  umask(saved);
  ASSERT_TRUE(finished);
  EXPECT_EQ(S_IFREG | 0640, modeOf(fixture.folder.at(kOutputName)));
}

TEST(TableSplice, ReplacesASymbolicLinkInsteadOfFollowingIt) {
  Fixture fixture("a\n");
  fixture.folder.write("target", "target stays\n");
  // The target holds other text than the table, so writing through the link would show in the
  // target's content.
  ASSERT_EQ(0, symlink(fixture.folder.at("target").c_str(),
                       fixture.folder.at(kOutputName).c_str()));
  ASSERT_TRUE(finishSplice(fixture.folder.path()));
  EXPECT_TRUE(S_ISREG(modeOf(fixture.folder.at(kOutputName))));
  EXPECT_EQ("a\n", fixture.folder.read(kOutputName));
  EXPECT_EQ("target stays\n", fixture.folder.read("target"));
}

TEST(TableSplice, ReplacesAFifoWithoutOpeningIt) {
  // The earlier output is held across the rename: a FIFO held by an open
  // that reads would wait for a writer for ever.
  Fixture fixture("a\n");
  ASSERT_EQ(0, mkfifo(fixture.folder.at(kOutputName).c_str(), 0666));
  ASSERT_TRUE(finishSplice(fixture.folder.path()));
  EXPECT_TRUE(S_ISREG(modeOf(fixture.folder.at(kOutputName))));
  EXPECT_EQ("a\n", fixture.folder.read(kOutputName));
}

TEST(TableSplice, OpenReportsFilesThatCannotBeUsed) {
  struct Case {
    const char* what;
    void (*setUp)(const ScratchFolder& folder);
    const char* message;
  };
  const Case kCases[] = {
      {"no table",
       [](const ScratchFolder& f) { mkdir(f.at("out").c_str(), 0777); },
       "cannot read poke_resource_table.json: No such file or directory"},
      {"the table is a folder",
       [](const ScratchFolder& f) {
         mkdir(f.at(kTableName).c_str(), 0777);
         mkdir(f.at("out").c_str(), 0777);
       },
       "cannot read poke_resource_table.json: Is a directory"},
      {"the table is a FIFO",
       [](const ScratchFolder& f) {
         mkfifo(f.at(kTableName).c_str(), 0666);
         mkdir(f.at("out").c_str(), 0777);
       },
       "cannot read poke_resource_table.json: not a regular file"},
      {"the table is a file of /proc, whose size is 0",
       [](const ScratchFolder& f) {
         EXPECT_EQ(0, symlink("/proc/self/status", f.at(kTableName).c_str()));
         mkdir(f.at("out").c_str(), 0777);
       },
       "cannot read poke_resource_table.json: a file of /proc, which the "
       "kernel makes as it is read, not a table"},
      {"no out folder",
       [](const ScratchFolder& f) { f.write(kTableName, "a\n"); },
       "cannot write out/poke_resource_table.json: the folder \"out\" must "
       "exist (No such file or directory)"},
      {"out is a file",
       [](const ScratchFolder& f) {
         f.write(kTableName, "a\n");
         f.write("out", "");
       },
       "cannot write out/poke_resource_table.json: \"out\" must be a folder "
       "(Not a directory)"},
      {"the output is a folder",
       [](const ScratchFolder& f) {
         f.write(kTableName, "a\n");
         mkdir(f.at("out").c_str(), 0777);
         mkdir(f.at(kOutputName).c_str(), 0777);
       },
       "cannot write out/poke_resource_table.json: Is a directory"},
  };
  for (const Case& c : kCases) {
    ScratchFolder folder;
    c.setUp(folder);
    std::string err;
    EXPECT_EQ(nullptr, TableSplice::open(folder.path(), &err)) << c.what;
    EXPECT_EQ(c.message, err) << c.what;
  }
}

}  // namespace
}  // namespace add_entry
