#!/usr/bin/env python3
"""entry-lines against npm json5, the reference JSON5 reader, on tables with
random mutations.

Usage: differential_test.py PATH_TO_ADD_ENTRY PATH_TO_ENTRY_LINES

Each mutant of a few small tables is read by entry-lines and by npm json5
(tests/json5_tables.js, on NODE_PATH). entry-lines must list exactly the
mutants that json5 reads as a resource table, but for the two differences
entry-lines documents: it refuses an object with a key twice, where json5
keeps the last, and it takes bytes that are not UTF-8 inside strings as
they are (json5 reads them as U+FFFD there, with the same verdict). For
every mutant listed, every answer that entry-lines gives must put a marker
entry at that place of the entry list in what add-entry writes, and
add-entry itself is run at some of them. Every mutant is also read in small
chunks, in parallel, which must find exactly what the read in order finds.

DIFFERENTIAL_CASES sets how many mutants (3000), DIFFERENTIAL_SEED the
seed (1).
"""

import base64
import json
import multiprocessing
import os
import random
import subprocess
import sys
import tempfile
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
ENTRY_LINES = None  # Set in __main__.
# add-entry is run at this many of the listed answers; the others are
# checked on the copy it is known to write.
ADD_ENTRY_RUNS = 150

QUIRKY = (
    b"// a table written every way JSON5 allows\n"
    b"{\n"
    b"  Version: 2, 'Game': \"q\", Note: 'it\\'s', $x_1: +.5e1,\n"
    b"  Entries: [ /* the first */\n"
    b"    {Metadata: {Species: 1, Form: 0x1}, ModelPath: \"a\\\"b\",\n"
    b"     Animations: [{Name: \"camp\"}, {Name: 'battle'},],},\n"
    b"    {\n"
    b"      \"Metadata\": {\"Species\": 2, Gender: \"Female\"},\n"
    b"      caf\xc3\xa9: \"\xe2\x80\xa8\", \\u0041: [1, [2, {}]],\n"
    b"    }, // the second\n"
    b"    {Metadata: {Species: 3, Shiny: true,}}\r\n"
    b"  ],\n"
    b"}\n")

# Compact layouts: entries on the '[' line, one entry a line, two on a line,
# and "}]" on the last entry's line.
COMPACT = (
    b"{Version: 2, Entries: [{Metadata: {Species: 1}}, "
    b"{Metadata: {Species: 2}},\n"
    b"  {Metadata: {Species: 3}, Animations: [{Name: \"camp\"}]},\n"
    b"  {Metadata: {Species: 4, Form: 1}}, {Metadata: {Species: 5}},\n"
    b"  {Metadata: {Species: 6, Shiny: true}}]}\n")

# What the mutations put in: the text's punctuation and every kind of token,
# white space of every kind, escapes, and bytes that are not UTF-8.
PIECES = [
    b",", b"{", b"}", b"[", b"]", b":", b"\"", b"'", b"\\", b"/*", b"*/",
    b"//", b"\n", b"\r\n", b"\r", b" ", b"\t", b"\v", b"\f", b"0", b"1", b"-",
    b"+", b".", b"e", b"x", b"0x", b"Infinity", b"NaN", b"true", b"null",
    "\u00a0".encode(), "\ufeff".encode(), "\u2028".encode(),
    "\u3000".encode(), "\u00e9".encode(), "\u20ac".encode(),
    "\u0301".encode(), b"\\u0041", b"\\u0020", b"\\ud800", b"\\x41",
    b"\xff", b"\xc3", b"Species", b"Metadata", b"Species: 2",
    b"Metadata: {Species: 3}", b"{Metadata: {Species: 4}}", b"1e-400",
    b"Form: 0", b"Form: 1e-400", b"a: 1,", b"Shiny: true", b"Name: \"camp\"",
]


def mutate(table, rng):
    text = bytearray(table)
    for _ in range(rng.randint(1, 3)):
        at = rng.randrange(len(text) + 1)
        kind = rng.randrange(4)
        if kind == 0:
            text[at:at] = rng.choice(PIECES)
        elif kind == 1:
            del text[at:at + rng.randint(1, 8)]
        elif kind == 2:
            # A line again, next to itself.
            start = text.rfind(b"\n", 0, at) + 1
            end = text.find(b"\n", at)
            end = len(text) if end < 0 else end + 1
            text[end:end] = text[start:end]
        else:
            other = rng.randrange(len(text) + 1)
            text[at:at], text[other:other] = (text[other:other + 1],
                                              text[at:at + 1])
    return bytes(text)


# The chunk sizes of the parallel read that each mutant is also read with,
# by CHUNKED_READ (tests/chunked_read.cc), which says where a read in chunks
# differs from the read in order.
CHUNK_SIZES = ["5", "64"]


def list_table(text):
    """entry-lines' status and listing of `text`, and where reading it in
    chunks differs from reading it in order ("" where it does not)."""
    with tempfile.NamedTemporaryFile(prefix="differential-") as f:
        f.write(text)
        f.flush()
        run = subprocess.run([ENTRY_LINES, f.name], capture_output=True,
                             timeout=60)
        chunked = subprocess.run(
            [os.environ["CHUNKED_READ"], f.name] + CHUNK_SIZES,
            capture_output=True, timeout=60)
    if chunked.returncode not in (0, 1):
        raise RuntimeError("chunked_read failed: %r" % chunked.stderr)
    return run.returncode, run.stdout, chunked.stdout.decode(errors="replace")


def reference(jobs):
    def b64(text):
        return base64.b64encode(text).decode()

    marker = b64(harness.PLAIN_ENTRY.rstrip().rstrip(b","))
    encoded = [{"table": b64(table),
                "copies": [[place, b64(copy)] for place, copy in copies],
                "marker": marker} for table, copies in jobs]
    run = subprocess.run(
        ["node", os.path.join(HERE, "json5_tables.js")],
        input=json.dumps(encoded), capture_output=True, text=True,
        check=True, timeout=600)
    return json.loads(run.stdout)


def run_add_entry(job):
    table, answer = job
    with harness.run_in_scratch(table, b"25 %d m c a b k f 2 2 2" % answer,
                                "differential-") as (run, _):
        return table, answer, run.status, run.output


class DifferentialTest(unittest.TestCase):
    def test_verdicts_and_answers_agree_with_json5(self):
        harness.reference_reader_or_skip(self)
        rng = random.Random(int(os.environ.get("DIFFERENTIAL_SEED", "1")))
        cases = int(os.environ.get("DIFFERENTIAL_CASES", "3000"))
        with open(os.path.join(HERE, "..", "examples", harness.TABLE),
                  "rb") as f:
            bases = [f.read(), QUIRKY, COMPACT]
        mutants = [mutate(bases[i % len(bases)], rng) for i in range(cases)]
        with multiprocessing.Pool(os.cpu_count()) as pool:
            listings = pool.map(list_table, mutants, chunksize=16)
        verdicts = reference([(m, []) for m in mutants])

        agree, twice, disagree = 0, 0, []
        accepted = []
        # A read in chunks that differs from the read in order, with both.
        split = [(mutant, difference)
                 for mutant, (_, _, difference) in zip(mutants, listings)
                 if difference]
        for mutant, (status, listing, _), verdict in zip(mutants, listings,
                                                         verdicts):
            expected = verdict["table"] and not verdict["twice"]
            twice += verdict["table"] and verdict["twice"]
            if (status == 0) == expected:
                agree += 1
            else:
                disagree.append((mutant, status, verdict["reason"]))
            if status == 0:
                accepted.append((mutant, harness.listed_answers(listing)))
        print("\n%d of %d mutants agree with json5 (%d of them tables with a "
              "key twice), %d listed" % (agree, cases, twice, len(accepted)),
              file=sys.stderr)
        self.assertEqual(disagree, [])
        self.assertEqual(split[:3], [])
        self.assertGreater(len(accepted), cases // 10)
        self.assertGreater(cases - len(accepted), cases // 10)

        # Every answer puts the marker at its place: the header's first,
        # then after each entry in turn.
        jobs = [(table, [(place, harness.design_copy(table, answer))
                         for place, answer in enumerate(answers)
                         if answer is not None])
                for table, answers in accepted]
        checked = 0
        for (table, copies), verdict in zip(jobs, reference(jobs)):
            self.assertEqual(verdict["copies"], [True] * len(copies),
                             table)
            checked += len(copies)
        print("%d answers put the marker at its place" % checked,
              file=sys.stderr)
        self.assertGreater(checked, len(accepted))

        # add-entry writes just that copy at those answers.
        runs = [(table, answer) for table, answers in accepted
                for answer in answers if answer is not None][:ADD_ENTRY_RUNS]
        with multiprocessing.Pool(os.cpu_count()) as pool:
            for table, answer, status, output in pool.map(run_add_entry,
                                                          runs):
                self.assertEqual(status, 0, (table, answer))
                self.assertEqual(output, harness.design_copy(table, answer))


    def test_add_entry_takes_the_listed_answers_and_no_other_place(self):
        # On each table unmutated, at every line: add-entry takes every
        # answer entry-lines lists, and the others it takes are the later
        # open lines of a listed answer's gap (a blank line after it), which
        # in these tables follow it without a break.
        with open(os.path.join(HERE, "..", "examples", harness.TABLE),
                  "rb") as f:
            tables = [f.read(), QUIRKY, COMPACT]
        for table in tables:
            status, listing, difference = list_table(table)
            self.assertEqual(status, 0, table)
            self.assertEqual(difference, "")
            listed = {a for a in harness.listed_answers(listing)
                      if a is not None}
            runs = [(table, n) for n in range(table.count(b"\n") + 1)]
            with multiprocessing.Pool(os.cpu_count()) as pool:
                taken = {answer for _, answer, status, _ in
                         pool.map(run_add_entry, runs) if status == 0}
            self.assertLessEqual(listed, taken, table)
            for answer in sorted(taken - listed):
                self.assertIn(answer - 1, taken, (answer, table))


if __name__ == "__main__":
    ENTRY_LINES = os.path.abspath(sys.argv.pop(2))
    harness.main()
