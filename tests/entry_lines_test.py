#!/usr/bin/env python3
"""entry-lines against add-entry and a JSON5 reader written elsewhere.

Usage: entry_lines_test.py PATH_TO_ADD_ENTRY PATH_TO_ENTRY_LINES

On a generated table with entries of every variant, and on the sample
table, add-entry is run at each answer that entry-lines lists: the result
must be read by python3-json5, hold the new entry at that place of the
entry list with the old entries around it, and be well-formed for
entry-lines too. (What add-entry does at the other answers is the subject
of line_check_test.py.)

On a generated table large enough that entry-lines scans it with worker
threads, every row must be the one the generator's own line counts give,
and add-entry at a few of those answers must give a well-formed table with
the new entry at that place.
"""

import multiprocessing
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import json5

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
generate_table = harness.generate_table

ENTRY_LINES = None  # Set in __main__.
ROW = re.compile(rb"^ *(\d+|-)  ")
FULL_ROW = re.compile(r"^ *(\d+)  +(\d+)-(\d+) +(\d*) *(.*?) *$")


def entries_of_size(size):
    """The generator's entries in order, as many as make `size` bytes."""
    texts, total = [], 0
    while total < size:
        texts.append(generate_table.entry(len(texts)))
        total += len(texts[-1])
    return texts


def listed_answers(listing):
    """The answers of the rows of a listing, in order; None for a row that
    has no answer."""
    answers = []
    for line in listing.splitlines()[2:]:
        match = ROW.match(line)
        answers.append(None if match.group(1) == b"-" else int(match.group(1)))
    return answers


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
        answers = listed_answers(listing.stdout)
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

    def test_a_generated_table_of_every_variant(self):
        self.check_table(harness.generated_table())

    def test_a_large_table_scanned_by_worker_threads(self):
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

        # The first place, two near the end of the first 256 KiB that a
        # worker scans, the middle and the last.
        answers = listed_answers(listing.stdout)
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
        texts = entries_of_size(6 << 20)
        folder = tempfile.mkdtemp(prefix="entry-lines-memory-")
        self.addCleanup(shutil.rmtree, folder, True)
        with open(os.path.join(folder, harness.TABLE), "w") as f:
            f.write('{\n  Entries: [\n' + "".join(texts) + "  ]\n}\n")
        whole = entry_lines(folder, harness.TABLE)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        # With less address space, fewer threads start or none; with still
        # less, the reader's buffers cannot be had. Either way the listing is
        # whole, or the one line says why there is none.
        outcomes = set()
        for mib in range(4, 80, 4):
            def limited(limit=mib << 20):
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
            run = subprocess.run([ENTRY_LINES, harness.TABLE], cwd=folder,
                                 capture_output=True, timeout=60,
                                 preexec_fn=limited)
            with self.subTest(mib=mib):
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


if __name__ == "__main__":
    ENTRY_LINES = os.path.abspath(sys.argv.pop(2))
    harness.main()
