#!/usr/bin/env python3
"""entry-lines against add-entry and a JSON5 reader written elsewhere.

Usage: entry_lines_test.py PATH_TO_ADD_ENTRY PATH_TO_ENTRY_LINES

On a generated table with entries of every variant, and on the sample
table, add-entry is run at each answer that entry-lines lists: the result
must be read by python3-json5, hold the new entry at that place of the
entry list with the old entries around it, and be well-formed for
entry-lines too. (What add-entry does at the other answers is the subject
of line_check_test.py.)

On a generated table of many of the reader's blocks, every row must be the
one the generator's own line counts give, and add-entry at a few of those
answers must give a well-formed table with the new entry at that place.

Then the faults that must never give a partial or mixed listing: a spill
file of rows that a full file system refuses, a table that changes while it
is read, and standard output that refuses the listing.
"""

import csv
import io
import json
import multiprocessing
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

import json5

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
generate_table = harness.generate_table

ENTRY_LINES = None  # Set in __main__.
FULL_ROW = re.compile(r"^ *(\d+)  +(\d+)-(\d+) +(\d*) *(.*?) *$")
NO_ANSWER = re.compile(r"^ *(-)  +(\d+)-(\d+) +(\d*) *(.*?) *$")


def entries_of_size(size):
    """The generator's entries in order, as many as make `size` bytes."""
    texts, total = [], 0
    while total < size:
        texts.append(generate_table.entry(len(texts)))
        total += len(texts[-1])
    return texts


def entry_lines(folder, name):
    return subprocess.run([ENTRY_LINES, name], cwd=folder,
                          capture_output=True, timeout=60)


def try_answer(job):
    """Runs add-entry at one answer; returns what each reader made of the
    result."""
    table, answer = job
    # Every answer gets one of the eight entry templates in turn.
    female, shiny, lgpe = (1 + (answer >> bit & 1) for bit in range(3))
    answers = b"25 %d m c a b k f %d %d %d" % (answer, female, shiny, lgpe)
    with harness.run_in_scratch(table, answers,
                                "entry-lines-run-") as (run, folder):
        if run.status != 0:
            return (answer, run.status, run.stderr, None)
        checked = entry_lines(folder, harness.OUTPUT)
        try:
            parsed = json5.loads(run.output.decode())
        except ValueError:
            parsed = None
        return (answer, checked.returncode, checked.stderr.decode(), parsed)


class EntryLinesAgainstJson5Test(unittest.TestCase):
    def check_table(self, table):
        folder = tempfile.mkdtemp(prefix="entry-lines-table-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, harness.TABLE), "wb") as f:
            f.write(table)
        listing = entry_lines(folder, harness.TABLE)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        answers = harness.listed_answers(listing.stdout)
        old_entries = json5.loads(table.decode())["Entries"]
        self.assertEqual(len(answers), len(old_entries) + 1)
        self.assertNotIn(None, answers)
        places = {answer: index for index, answer in enumerate(answers)}

        jobs = [(table, answer) for answer in places]
        with multiprocessing.Pool(os.cpu_count()) as pool:
            results = pool.map(try_answer, jobs)
        for answer, status, stderr, parsed in results:
            with self.subTest(answer=answer):
                self.assertEqual(status, 0, stderr)
                self.assertIsNotNone(parsed)
                entries = parsed["Entries"]
                place = places[answer]
                self.assertEqual(entries[:place], old_entries[:place])
                self.assertEqual(entries[place]["Metadata"]["Species"], 25)
                self.assertEqual(entries[place]["ModelPath"], "bin/pokemon/m")
                self.assertEqual(entries[place + 1:], old_entries[place:])

    def test_the_formats_for_scripts(self):
        # TSV and JSON hold what the default listing shows, read back by
        # Python's own readers; "-" reads standard input.
        sample_path = os.path.join(HERE, "..", "examples", harness.TABLE)
        with open(sample_path, "rb") as f:
            sample = f.read()
        for name, table in (("sample", sample),
                            ("generated", harness.generated_table())):
            with self.subTest(table=name):
                def listed(*options):
                    run = subprocess.run([ENTRY_LINES] + list(options) + ["-"],
                                         input=table, capture_output=True,
                                         timeout=60)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    return run.stdout.decode()

                text = listed().splitlines()
                self.assertTrue(text[0].startswith("standard input: "))
                rows = [FULL_ROW.match(line) or NO_ANSWER.match(line)
                        for line in text[2:]]
                tsv = list(csv.DictReader(io.StringIO(listed(
                    "--format=tsv")), delimiter="\t"))
                document = json.loads(listed("--format=json"))
                self.assertEqual(document["table"], "standard input")
                self.assertEqual(document["lines"], table.count(b"\n"))
                self.assertEqual(document["entries"], len(rows) - 1)
                self.assertEqual(len(tsv), len(rows))
                self.assertEqual(len(document["places"]), len(rows))
                for row, tsv_row, place in zip(rows, tsv, document["places"]):
                    answer = row.group(1)
                    variant = row.group(5).split("; ")[0]
                    words = ([] if variant == "before the first entry"
                             else variant.split())
                    fields = {
                        "answer": None if answer == "-" else int(answer),
                        "first_line": int(row.group(2)),
                        "last_line": int(row.group(3)),
                        "species": int(row.group(4)) if row.group(4) else None,
                        "female": "female" in words,
                        "shiny": "shiny" in words,
                        "lgpe": "LGPE" in words,
                        "form": (int(words[words.index("form") + 1])
                                 if "form" in words else None),
                    }
                    self.assertEqual(
                        {key: place[key] for key in fields}, fields)
                    self.assertEqual(place["reason"] is None, answer != "-")
                    self.assertEqual(tsv_row["answer"], "" if answer == "-"
                                     else answer)
                    self.assertEqual(
                        [tsv_row[key] for key in ("first_line", "last_line",
                                                  "species", "form")],
                        [str(fields[key]) if fields[key] is not None else ""
                         for key in ("first_line", "last_line", "species",
                                     "form")])
                    self.assertEqual(
                        [tsv_row[key] for key in ("female", "shiny", "lgpe")],
                        [str(fields[key]).lower()
                         for key in ("female", "shiny", "lgpe")])

    def test_an_entry_of_an_alternative_form_is_listed_as_one(self):
        with open(os.path.join(HERE, "..", "examples", harness.TABLE),
                  "rb") as f:
            sample = f.read()
        with harness.run_in_scratch(sample, b"25 27 m c a b k f 2 1 2",
                                    args=["--form=7"]) as (run, folder):
            self.assertEqual(run.status, 0, run.stderr)
            listing = entry_lines(folder, harness.OUTPUT)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        # 22 lines, one more for the form and one for the shiny.
        self.assertIn(b"\n    51  29-52      25       shiny form 7\n",
                      listing.stdout)

    def test_the_answer_for_a_species(self):
        sample_path = os.path.join(HERE, "..", "examples", harness.TABLE)
        folder = os.path.dirname(sample_path)

        def by_species(species, *options, path=harness.TABLE, cwd=folder,
                       status=0):
            run = subprocess.run([ENTRY_LINES, "--species=%d" % species] +
                                 list(options) + [path], cwd=cwd,
                                 capture_output=True, timeout=60)
            self.assertEqual(run.returncode, status, run.stderr)
            return run.stdout.decode()

        self.assertEqual(by_species(25).splitlines()[2:], [
            "    73  52-74      25       shiny",
            "    98  75-99      25       female shiny",
            "in order of species: answer 98 puts the new entry after the "
            "entry of species 25 on lines 75-99"])
        # The recipe of the help: the answer of the row marked in_order,
        # the last, which may be the twin of a place.
        for species, answer in ((25, "98"), (26, "98"), (0, "5"),
                                (2, "27"), (900, "139")):
            with self.subTest(species=species):
                rows = list(csv.DictReader(io.StringIO(by_species(
                    species, "--format=tsv")), delimiter="\t"))
                self.assertEqual([row["row"] for row in rows],
                                 ["place"] * (len(rows) - 1) + ["in_order"])
                self.assertEqual(rows[-1]["answer"], answer)
        # The options' values may be the next arguments.
        run = subprocess.run([ENTRY_LINES, "--species", "25", "--format",
                              "tsv"], cwd=folder, capture_output=True,
                             timeout=60)
        self.assertEqual(run.stdout.decode(), by_species(25, "--format=tsv"))
        self.assertEqual(json.loads(by_species(52, "--format=json"))[
            "in_order"]["answer"], 121)
        # Out of order: no answer, and why.
        with open(sample_path, "rb") as f:
            sample = f.read()
        species_3 = sample.index(b"    {\n      Metadata: {\n        "
                                 b"Species: 3")
        species_25 = sample.index(b"    {\n      Metadata: {\n        "
                                  b"Species: 25")
        species_52 = sample.index(b"    {\n      Metadata: {\n        "
                                  b"Species: 52")
        # Species 25 and 25 before species 3.
        swapped = (sample[:species_3] + sample[species_25:species_52] +
                   sample[species_3:species_25] + sample[species_52:])
        scratch = tempfile.mkdtemp(prefix="entry-lines-species-")
        self.addCleanup(shutil.rmtree, scratch, True)
        with open(os.path.join(scratch, harness.TABLE), "wb") as f:
            f.write(swapped)
        # A status of its own, the reason on standard error, and the whole
        # listing all the same.
        run = subprocess.run([ENTRY_LINES, "--species=25"], cwd=scratch,
                             capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 3)
        self.assertEqual(run.stderr, b"entry-lines: no answer puts the new "
                         b"entry in order of species: the entries are not "
                         b"in order of species\n")
        self.assertEqual(run.stdout.decode().splitlines()[-1],
                         "in order of species: no answer, the entries are "
                         "not in order of species")
        document = json.loads(by_species(3, "--format=json", cwd=scratch,
                                         status=3))
        self.assertEqual(document["in_order"], {
            "answer": None,
            "reason": "the entries are not in order of species"})
        self.assertEqual(len(document["places"]), 1)
        last = by_species(3, "--format=tsv", cwd=scratch,
                          status=3).splitlines()[-1]
        self.assertEqual(last.split("\t"), [""] * 8 + [
            "the entries are not in order of species", "in_order"])

    def test_species_are_compared_by_value(self):
        def table(*species):
            return ("[\n" + "".join("  {Metadata: {Species: %s}},\n" % each
                                    for each in species) + "]\n").encode()

        # (the table's species, N, the lines of the places listed, the
        # answer in order of species or None)
        cases = [
            # One species written four ways, and a sign before N.
            (("25.0", "2.5e1", "0x19", "+25", "-5"), "25", [2, 3, 4, 5],
             None),
            (("-5", "25.0", "2.5e1", "0x19", "+25"), "25", [3, 4, 5, 6], 5),
            (("-5", "25"), "-5", [2], 1),
            # Infinity, however written, is larger than any N.
            (("1", "1e400", "Infinity"), "900", [], 1),
            (("1", "-Infinity"), "0", [], None),
            # A NaN matches no N and leaves the order to the others.
            (("NaN",), "25", [], 0),
            (("1", "NaN", "3"), "2", [], 1),
        ]
        folder = tempfile.mkdtemp(prefix="entry-lines-values-")
        self.addCleanup(shutil.rmtree, folder, True)
        path = os.path.join(folder, harness.TABLE)
        for species, n, listed, answer in cases:
            with self.subTest(species=species, n=n):
                with open(path, "wb") as f:
                    f.write(table(*species))
                run = subprocess.run(
                    [ENTRY_LINES, "--species", n, "--format=json", path],
                    capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 0 if answer is not None
                                 else 3, run.stderr)
                document = json.loads(run.stdout)
                self.assertEqual([place["first_line"]
                                  for place in document["places"]], listed)
                self.assertEqual(document["in_order"]["answer"], answer)

    def test_json_is_utf8_whatever_the_tables_name(self):
        folder = tempfile.mkdtemp(prefix="entry-lines-names-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(HERE, "..", "examples", harness.TABLE),
                  "rb") as f:
            sample = f.read()
        # A byte that starts no character, a lone surrogate, and a name
        # that is UTF-8 already.
        for name, shown in ((b"t\xff.json", "t\ufffd.json"),
                            (b"s\xed\xa0\x80.json", "s\ufffd\ufffd\ufffd.json"),
                            ("\u00e9t\u00e9.json".encode(), "\u00e9t\u00e9.json")):
            with self.subTest(name=name):
                with open(os.path.join(folder.encode(), name), "wb") as f:
                    f.write(sample)
                run = subprocess.run([ENTRY_LINES, "--format=json", name],
                                     cwd=folder, capture_output=True,
                                     timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                # Strict: bytes that are not UTF-8 fail the decode.
                document = json.loads(run.stdout.decode("utf-8"))
                self.assertEqual(document["table"], shown)

    def test_a_generated_table_of_every_variant(self):
        self.check_table(harness.generated_table())

    def test_a_large_table_of_many_blocks(self):
        header = ('{\n  Version: 2,\n  Game: "generated",\n  Note: "",\n'
                  '  Flags: 0,\n  Entries: [\n')
        texts = entries_of_size(6 << 20)
        table = (header + "".join(texts) + "  ]\n}\n").encode()
        # The rows the generator's line counts give: an entry's last line
        # holds its comma, and the answer is one less.
        expected = ["5  1-6  before the first entry"]
        last = 6
        for index, text in enumerate(texts):
            first, last = last + 1, last + text.count("\n")
            species = index % 898 + 1
            variant = " ".join(
                word for word, holds in (
                    ("female", index % 3 == 1), ("shiny", index % 4 == 2),
                    ("form 1", index % 7 == 4), ("LGPE", index % 5 == 3))
                if holds)
            expected.append(("%d  %d-%d  %d  %s" % (
                last - 1, first, last, species, variant)).rstrip())

        folder = tempfile.mkdtemp(prefix="entry-lines-large-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, harness.TABLE), "wb") as f:
            f.write(table)
        os.mkdir(os.path.join(folder, "out"))
        listing = entry_lines(folder, harness.TABLE)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        rows = []
        for line in listing.stdout.decode().splitlines()[2:]:
            match = FULL_ROW.match(line)
            self.assertIsNotNone(match, line)
            answer, first, last, species, variant = match.groups()
            rows.append(("%s  %s-%s  %s  %s" % (
                answer, first, last, species, variant)).replace(
                    "    ", "  ").rstrip())
        self.assertEqual(rows, expected)

        # The first place, two near the end of the reader's first block of
        # 256 KiB, the middle and the last.
        answers = harness.listed_answers(listing.stdout)
        for place in (0, 409, 410, len(answers) // 2, len(answers) - 1):
            with self.subTest(place=place):
                run = subprocess.run(
                    [harness.BINARY], cwd=folder, capture_output=True,
                    input=b"25 %d m c a b k f 2 2 2" % answers[place],
                    timeout=60)
                self.assertEqual(run.returncode, 0, run.stderr)
                checked = entry_lines(folder, harness.OUTPUT)
                self.assertEqual(checked.returncode, 0, checked.stderr)
                species = [int(m.group(4)) for m in (
                    FULL_ROW.match(line) for line in
                    checked.stdout.decode().splitlines()[3:])]
                self.assertEqual(species[place], 25)
                self.assertEqual(len(species), len(texts) + 1)

    @unittest.skipIf(os.environ.get("ADD_ENTRY_SANITIZE") == "ON",
                     "the sanitizers need more address space than the limits")
    def test_memory_that_runs_out(self):
        folder = tempfile.mkdtemp(prefix="entry-lines-memory-")
        self.addCleanup(shutil.rmtree, folder, True)
        table_of_size(folder, 6 << 20)
        whole = entry_lines(folder, harness.TABLE)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        # With too little address space the reader's buffers cannot be had:
        # the listing is whole, or the one line says why there is none.
        # Below the least the program starts in, the kernel cannot map it
        # at all; from there the limits go up by 256 KiB for 4 MiB, then by
        # 4 MiB.
        def limited_run(kib, args):
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))
            return subprocess.run([ENTRY_LINES] + args, cwd=folder,
                                  capture_output=True, timeout=60,
                                  preexec_fn=limit)
        least = next(kib for kib in range(256, 80 << 10, 256)
                     if limited_run(kib, ["--version"]).returncode == 0)
        outcomes = set()
        for kib in (list(range(least, least + (4 << 10), 256)) +
                    list(range(least + (4 << 10), 80 << 10, 4 << 10))):
            run = limited_run(kib, [harness.TABLE])
            with self.subTest(kib=kib):
                if run.returncode == 0:
                    self.assertEqual(run.stdout, whole.stdout)
                    outcomes.add("listed")
                else:
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stdout, b"")
                    self.assertEqual(run.stderr,
                                     b"entry-lines: out of memory\n")
                    outcomes.add("out of memory")
        self.assertEqual(outcomes, {"listed", "out of memory"})

    def test_the_sample_table(self):
        path = os.path.join(HERE, "..", "examples", harness.TABLE)
        with open(path, "rb") as f:
            self.check_table(f.read())


def table_of_size(folder, size):
    """Writes a table of about `size` bytes into `folder`; returns its path."""
    path = os.path.join(folder, harness.TABLE)
    with open(path, "w") as f:
        f.write('{\n  Entries: [\n' + "".join(entries_of_size(size)) +
                "  ]\n}\n")
    return path


def one_line_table(folder, count):
    """Writes a table of `count` entries of one line each into `folder`:
    entry k, of species k, is on line k + 2."""
    with open(os.path.join(folder, harness.TABLE), "w") as f:
        f.write("{\n  Entries: [\n" + "".join(
            "    {Metadata: {Species: %d}},\n" % species
            for species in range(1, count + 1)) + "  ]\n}\n")


class ListingFaultsTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="entry-lines-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_a_spill_file_on_a_file_system_that_fills_up(self):
        # Over 1 MiB of rows: the rest wait in a file in TMPDIR, here a
        # small file system of its own in a mount namespace.
        table_of_size(self.folder, 34 << 20)
        whole = entry_lines(self.folder, harness.TABLE)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        self.assertGreater(len(whole.stdout), 2 << 20)
        spill = os.path.join(self.folder, "spill")
        os.mkdir(spill)
        unshare = shutil.which("unshare")
        if unshare is None:
            self.skipTest("no unshare")
        for size, fits in (("64k", False), ("1280k", False), ("64m", True)):
            script = ('mount -t tmpfs -o size=%s none "$1" || exit 99; '
                      'TMPDIR="$1" exec "$2" "$3"' % size)
            run = subprocess.run(
                [unshare, "--mount"] +
                ([] if os.geteuid() == 0 else ["--map-root-user"]) +
                ["sh", "-c", script, "sh", spill, ENTRY_LINES, harness.TABLE],
                cwd=self.folder, capture_output=True, timeout=120)
            if run.returncode == 99 or b"unshare:" in run.stderr:
                self.skipTest("no mount namespace here: %r" % run.stderr)
            with self.subTest(size=size):
                if fits:
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stdout, whole.stdout)
                else:
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(run.stdout, b"")
                    self.assertEqual(
                        run.stderr.decode(),
                        "entry-lines: cannot keep the listing in a temporary "
                        "file in %s: No space left on device\n" % spill)

    def test_a_table_that_changes_while_it_is_read(self):
        strace = harness.strace_or_skip(self)
        # Large enough to be read in parallel.
        table = table_of_size(self.folder, 6 << 20)
        with open(table, "rb") as f:
            original = f.read()

        def grow(f):
            f.seek(0, os.SEEK_END)
            f.write(original[-200000:])

        def rewrite(f):
            # The same size, the species changed in place.
            f.write(original.replace(b"Species: 1", b"Species: 2"))

        def shrink(f):
            f.truncate(len(original) // 2)

        def open_for_writing(f):
            # Nothing written, so only the lease on the table tells.
            pass

        changes = [grow, rewrite, shrink]
        if harness.leases_work(self.folder):
            changes.append(open_for_writing)
        for change in changes:
            with self.subTest(change=change.__name__):
                with open(table, "wb") as f:
                    f.write(original)
                # The table's third read waits for two seconds, while the
                # table changes under it: the first two take a moment.
                reader = subprocess.Popen(
                    [strace, "-qq", "-o", "/dev/null", "-P", table,
                     "-e", "trace=pread64",
                     "-e", "inject=pread64:delay_enter=2000000:when=3",
                     ENTRY_LINES, table],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                time.sleep(0.5)
                with open(table, "r+b") as f:
                    change(f)
                stdout, stderr = reader.communicate(timeout=60)
                self.assertEqual(reader.returncode, 1, stderr)
                self.assertEqual(stdout, b"")
                self.assertEqual(
                    stderr.decode(),
                    "entry-lines: %s changed while it was being read\n" %
                    table)

    def test_a_map_from_before_and_fifos(self):
        import mmap
        sample = os.path.join(HERE, "..", "examples", harness.TABLE)
        with open(sample, "rb") as f:
            table = f.read()
        listed = entry_lines(os.path.dirname(sample), harness.TABLE)
        self.assertEqual(listed.returncode, 0)
        path = os.path.join(self.folder, harness.TABLE)
        with open(path, "wb") as f:
            f.write(table)
        # A shared writable map from before: changes through it may not be
        # seen, and the listing goes on.
        with open(path, "r+b") as f:
            mapped = mmap.mmap(f.fileno(), 0, mmap.MAP_SHARED,
                               mmap.PROT_READ | mmap.PROT_WRITE)
        try:
            run = entry_lines(self.folder, harness.TABLE)
        finally:
            mapped.close()
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stdout, listed.stdout)
        self.assertEqual(run.stderr, b"entry-lines: warning: " +
                         harness.TABLE.encode() + b" is open for writing by "
                         b"another program, so changes made through it may "
                         b"not be seen\n")
        # A FIFO with no writer is read to its end at once; one with a
        # writer is listed.
        os.remove(path)
        os.mkfifo(path)
        run = entry_lines(self.folder, harness.TABLE)
        self.assertEqual((run.returncode, run.stdout, run.stderr),
                         (1, b"", harness.TABLE.encode() + b":1:1: expected "
                          b"a value, found the end of the table\n"))
        # The writer is there first, its text waiting in the pipe (opened
        # for reading and writing, which never blocks); it leaves once
        # entry-lines has the FIFO open.
        writer = os.open(path, os.O_RDWR)
        try:
            os.write(writer, table)
            reader = subprocess.Popen([ENTRY_LINES, harness.TABLE],
                                      cwd=self.folder, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
            deadline = time.monotonic() + 30
            while not self.holds(reader.pid, path):
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.01)
        finally:
            os.close(writer)
        stdout, stderr = reader.communicate(timeout=60)
        self.assertEqual((reader.returncode, stderr), (0, b""))
        # Not a regular file: the answer column is as wide as the largest
        # answer add-entry takes.
        self.assertEqual(stdout.split(b"\n")[0], listed.stdout.split(b"\n")[0])
        self.assertEqual(len(stdout.splitlines()), len(listed.stdout.splitlines()))

    @staticmethod
    def holds(pid, path):
        """Whether process `pid` has `path` open."""
        fds = "/proc/%d/fd" % pid
        try:
            return any(os.readlink(os.path.join(fds, fd)) == path
                       for fd in os.listdir(fds))
        except OSError:
            return False

    def test_a_read_back_that_fails_writes_nothing(self):
        # Over 1 MiB of rows wait in the temporary file; its rewind fails.
        strace = harness.strace_or_skip(self)
        table_of_size(self.folder, 16 << 20)
        run = subprocess.run(
            [strace, "-qq", "-o", "/dev/null", "-e", "trace=lseek",
             "-e", "inject=lseek:error=EIO", ENTRY_LINES, harness.TABLE],
            cwd=self.folder, capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stdout), (1, b""))
        self.assertEqual(run.stderr, b"entry-lines: cannot read the listing "
                         b"back from its temporary file: Input/output "
                         b"error\n")

    def test_standard_output_that_refuses_the_listing(self):
        # The rows all in memory, and most of them in the temporary file,
        # sent from there.
        for size in (1 << 20, 16 << 20):
            with self.subTest(size=size):
                table_of_size(self.folder, size)
                with open("/dev/full", "wb") as full:
                    run = subprocess.run(
                        [ENTRY_LINES, harness.TABLE], cwd=self.folder,
                        stdout=full, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stderr,
                                 b"entry-lines: cannot write to standard "
                                 b"output: No space left on device\n")

    def test_a_long_listing_to_a_file(self):
        # One-line entries, whose rows are longer than they are: over 8 MiB
        # of rows wait in three temporary files. They go to a pipe or a
        # file straight from there; to a file opened to append, which the
        # kernel will not send to, by reading and writing.
        count = 300000
        one_line_table(self.folder, count)
        piped = subprocess.run([ENTRY_LINES, harness.TABLE], cwd=self.folder,
                               capture_output=True, timeout=60)
        self.assertEqual((piped.returncode, piped.stderr), (0, b""))
        self.assertGreater(len(piped.stdout), 8 << 20)
        # Entry k is on line k + 2, which holds its comma: the answer is one
        # less.
        expected = ["1  1-2  before the first entry"] + [
            "%d  %d-%d  %d" % (k + 1, k + 2, k + 2, k)
            for k in range(1, count + 1)]
        rows = []
        for line in piped.stdout.decode().splitlines()[2:]:
            match = FULL_ROW.match(line)
            self.assertIsNotNone(match, line)
            rows.append(("%s  %s-%s  %s  %s" % match.groups()).replace(
                "    ", "  ").rstrip())
        self.assertEqual(rows, expected)

        path = os.path.join(self.folder, "listing")
        for mode, kept in (("wb", b""), ("ab", b"kept\n")):
            with self.subTest(mode=mode):
                with open(path, "wb") as f:
                    f.write(b"kept\n")
                with open(path, mode) as f:
                    run = subprocess.run(
                        [ENTRY_LINES, harness.TABLE], cwd=self.folder,
                        stdout=f, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual((run.returncode, run.stderr), (0, b""))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), kept + piped.stdout)

    def test_a_long_listing_where_no_thread_starts(self):
        # Neither the workers nor the threads that close the temporary
        # files start: this thread does it all, and the listing is the same.
        strace = harness.strace_or_skip(self)
        one_line_table(self.folder, 300000)
        run = subprocess.run([ENTRY_LINES, harness.TABLE], cwd=self.folder,
                             capture_output=True, timeout=60)
        self.assertEqual((run.returncode, run.stderr), (0, b""))
        alone = subprocess.run(
            [strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=clone3",
             "-e", "inject=clone3:error=EAGAIN", ENTRY_LINES, harness.TABLE],
            cwd=self.folder, capture_output=True, timeout=60)
        self.assertEqual((alone.returncode, alone.stderr), (0, b""))
        self.assertEqual(alone.stdout, run.stdout)


if __name__ == "__main__":
    ENTRY_LINES = os.path.abspath(sys.argv.pop(2))
    harness.main()
