"""What the whole-program tests share: the console texts written out byte for
byte, a small table, and a scratch folder to run add-entry in.

The tests take the path of the built add-entry as their first argument.
"""

import contextlib
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "bench"))
import generate_table  # noqa: E402

BINARY = None  # Set by main().
TABLE = "poke_resource_table.json"
OUTPUT = os.path.join("out", TABLE)

P1 = b"\nPut in the National Dex number\n"
P2 = (b"\nPut in the number of the last line of the entry before the one "
      b"you're adding minus one.\nThere are six lines before the entries\n"
      b" and 22 lines for non-lgpe entries where all three of the following "
      b"things aren't true.\nIf it's female, if it's an alt form or if it's "
      b"a shiny.\nAdd one line for every one of those that's true.\n"
      b"Subtract four lines for an lgpe entry.\n")
P3 = b"\nPut in the model path minus the bin/pokemon/\n"
P4 = b"\nNow put in the config path minus the bin/pokemon/\n"
P5 = b"\nNow time for, not the path of the .gfpak, but just the name\n"
P6 = (b"\nNow put in the path to the .gfbanmcfg for battle anims minus the "
      b"bin/pokemon/\n")
P7 = (b"\nTime for the path to the .gfbanmcfg for camp anims minus the "
      b"bin/pokemon/\n")
P8 = b"\nNow time for the .gfbanmcfg for field anims minus the bin/pokemon/\n"
P9 = b"\nAre you working with a female?\n(1 = yes.  2 = no.)\n"
P10 = b"\nAre you working with a shiny?(1 = yes.  2 = no.)\n"
P11 = (b"\nLast but not least, are you working with an LGPE .gfpak?"
       b"(1 = yes.  2 = no.)\n")
P12 = b"\nDone! Now have a fun day!\n"
ALL_PROMPTS = [P1, P2, P3, P4, P5, P6, P7, P8, P9, P10, P11]


def read_until(stream, marker, shown=b""):
    """Reads `stream` until what it showed ends with `marker`; fails at once
    when the stream ends first (the program exited)."""
    while not shown.endswith(marker):
        more = stream.read1(4096)
        if not more:
            raise AssertionError("the output ended before %r; it was %r"
                                 % (marker, shown[-200:]))
        shown += more
    return shown


def strace_or_skip(test):
    """strace, for a test that holds a call back; skips the test where
    there is none, or where the sanitizers' leak check cannot run under
    it."""
    strace = shutil.which("strace")
    if strace is None:
        test.skipTest("needs strace")
    if os.environ.get("ADD_ENTRY_SANITIZE") == "ON":
        test.skipTest("the sanitizers' leak check does not run under strace")
    return strace


def reference_reader_or_skip(test):
    """Skips `test` where node cannot load npm json5, the reference JSON5
    reader, from NODE_PATH: make test-tools could not download it."""
    try:
        found = subprocess.run(["node", "-e", "require('json5')"],
                               capture_output=True, timeout=60).returncode == 0
    except OSError:
        found = False
    if not found:
        test.skipTest("needs npm json5, the reference JSON5 reader, which "
                      "node cannot load from NODE_PATH=%s (npm could not "
                      "install it)" % os.environ.get("NODE_PATH", ""))


def leases_work(folder):
    """Whether this process can take a read lease on a file in `folder`, as
    the programs do on a table they read."""
    import fcntl
    f_setlease, f_rdlck, f_unlck = 1024, 0, 2  # Linux's values.
    path = os.path.join(folder, "lease-probe")
    with open(path, "wb"):
        pass
    fd = os.open(path, os.O_RDONLY)
    try:
        fcntl.fcntl(fd, f_setlease, f_rdlck)
        fcntl.fcntl(fd, f_setlease, f_unlck)
        return True
    except OSError:
        return False
    finally:
        os.close(fd)
        os.remove(path)


def prompts_through(last):
    """Every prompt up to and including `last`, as the console shows them."""
    return b"".join(ALL_PROMPTS[:ALL_PROMPTS.index(last) + 1])


HEADER = (b"{\n  Version: 2,\n  Game: \"test\",\n  Note: \"\",\n  Flags: 0,\n"
          b"  Entries: [\n")
OLD_ENTRY = (b"    {\n      Metadata: {\n        Species: 1\n      },\n"
             b"      ModelPath: \"bin/pokemon/x\",\n"
             b"      ConfigPath: \"bin/pokemon/x\",\n"
             b"      ArchivePath: \"bin/archive/pokemon/x\",\n"
             b"      Animations: [\n"
             b"      ]\n    },\n")
FOOTER = b"  ]\n}\n"
SAMPLE = HEADER + OLD_ENTRY + FOOTER  # The first entry starts at line 7.

# Species 25, words m c a b k f, male, not shiny, not LGPE.
PLAIN_ENTRY = (
    b"    {\n"
    b"      Metadata: {\n"
    b"        Species: 25\n"
    b"      },\n"
    b"      ModelPath: \"bin/pokemon/m\",\n"
    b"      ConfigPath: \"bin/pokemon/c\",\n"
    b"      ArchivePath: \"bin/archive/pokemon/a\",\n"
    b"      Animations: [\n"
    b"        {\n"
    b"          Name: \"battle\",\n"
    b"          Path: \"bin/pokemon/b\"\n"
    b"        },\n"
    b"        {\n"
    b"          Name: \"camp\",\n"
    b"          Path: \"bin/pokemon/k\"\n"
    b"        },\n"
    b"        {\n"
    b"          Name: \"field\",\n"
    b"          Path: \"bin/pokemon/f\"\n"
    b"        }\n"
    b"      ]\n"
    b"    },\n")
# SAMPLE with PLAIN_ENTRY put first, as answers 25 5 m c a b k f 2 2 2 do.
SAMPLE_SPLICED = HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER
CAMP = (b"        {\n          Name: \"camp\",\n"
        b"          Path: \"bin/pokemon/k\"\n        },\n")


def design_copy(table, n):
    """What add-entry writes at answer n: lines 1 to n+1, the entry, the
    rest, each line ending in one "\\n"; None past the table's end."""
    lines = table.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    if n + 1 > len(lines):
        return None
    ended = [line + b"\n" for line in lines]
    return b"".join(ended[:n + 1]) + PLAIN_ENTRY + b"".join(ended[n + 1:])


ROW = re.compile(rb"^ *(\d+|-)  ")


def listed_answers(listing):
    """The answers of the rows of entry-lines' listing, in order; None for a
    row that has no answer."""
    return [None if m.group(1) == b"-" else int(m.group(1))
            for m in (ROW.match(line) for line in listing.splitlines()[2:])]


def generated_table():
    """A table whose entries cover every variant the generator makes:
    female or not, shiny or not, LGPE or not, an alternative form or not."""
    wanted, indices = set(), []
    for index in range(420):
        kind = (index % 3 == 1, index % 4 == 2, index % 5 == 3, index % 7 == 4)
        if kind not in wanted:
            wanted.add(kind)
            indices.append(index)
    body = "".join(generate_table.entry(i) for i in indices)
    return ('{\n  Version: 2,\n  Game: "generated",\n  Note: "",\n'
            '  Flags: 0,\n  Entries: [\n' + body + "  ]\n}\n").encode()


def child_defaults():
    """For a child of Python: the signal dispositions and limits of a shell."""
    for sig in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(sig, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


class Run:
    """What a finished run left: its status, its console output and "out"."""

    def __init__(self, folder, status, stdout=b"", stderr=b""):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr.decode(errors="replace")
        out = os.path.join(folder, "out")
        self.out_names = sorted(os.listdir(out)) if os.path.isdir(out) else None
        path = os.path.join(folder, OUTPUT)
        self.output = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                self.output = f.read()


@contextlib.contextmanager
def run_in_scratch(table, answers, prefix="add-entry-run-", args=()):
    """Runs add-entry, with the arguments `args`, on `table` with `answers`
    in a fresh folder with an empty "out", and yields what the run left (a
    Run) with that folder, which goes away afterwards."""
    folder = tempfile.mkdtemp(prefix=prefix)
    try:
        with open(os.path.join(folder, TABLE), "wb") as f:
            f.write(table)
        os.mkdir(os.path.join(folder, "out"))
        run = subprocess.run([BINARY] + list(args), input=answers,
                             cwd=folder, capture_output=True, timeout=60)
        yield Run(folder, run.returncode, run.stdout, run.stderr), folder
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def remove(path):
    """Removes a file, a link or a whole folder, if there is one."""
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


class ScratchTest(unittest.TestCase):
    """A test with a fresh folder to run add-entry in."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="add-entry-run-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def lay_out(self, table=SAMPLE, out=True, earlier=None):
        """Lays the folder out afresh: the table, an empty "out" and an
        earlier output in it; None leaves the table out."""
        for name in (TABLE, "out"):
            remove(self.path(name))
        if table is not None:
            with open(self.path(TABLE), "wb") as f:
                f.write(table)
        if out:
            os.mkdir(self.path("out"))
        if earlier is not None:
            with open(self.path(OUTPUT), "wb") as f:
                f.write(earlier)

    def run_with(self, answers, command=None, preexec_fn=child_defaults):
        completed = subprocess.run(command or [BINARY], input=answers,
                                   cwd=self.folder, capture_output=True,
                                   timeout=120, preexec_fn=preexec_fn)
        return Run(self.folder, completed.returncode, completed.stdout,
                   completed.stderr)

    def assertCompleted(self, run, output, warning=""):
        self.assertEqual(run.stderr, warning)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout, prompts_through(P11) + P12)
        self.assertEqual(run.output, output)
        self.assertEqual(run.out_names, [TABLE])

    def assertNoTable(self, run, stdout, message, earlier=None):
        """A run that wrote nothing: status 1 and one line on stderr."""
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.stderr, "add-entry: " + message + "\n")
        self.assertEqual(run.output, earlier)
        if run.out_names is not None:
            self.assertEqual(run.out_names, [TABLE] if earlier else [])


def main():
    """Runs the suite's tests. A test that skips is also written, with its
    reason, to the file ADD_ENTRY_SKIP_LOG names, for make test's summary."""
    global BINARY
    BINARY = os.path.abspath(sys.argv.pop(1))
    program = unittest.main(verbosity=2, exit=False)
    result = program.result
    log = os.environ.get("ADD_ENTRY_SKIP_LOG")
    suite = os.path.basename(sys.argv[0]).removesuffix("_test.py")
    if log and result.skipped:
        with open(log, "a") as f:
            for test, reason in result.skipped:
                f.write("%s %s: %s\n" % (suite, test.id().split(".")[-1],
                                         " ".join(reason.split())))
    if log:
        # How many ran, skipped and failed, for the summary's count.
        with open(os.path.join(os.path.dirname(log), "counted.log"), "a") as f:
            f.write("%s\t%d\t%d\t%d\n" % (
                suite, result.testsRun, len(result.skipped),
                len(result.failures) + len(result.errors)))
    sys.exit(0 if result.wasSuccessful() else 1)
