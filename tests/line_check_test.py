#!/usr/bin/env python3
"""add-entry's line check against JSON5 readers written elsewhere.

Usage: line_check_test.py PATH_TO_ADD_ENTRY

For every answer to the line question, from 0 to past the table's end, on
the sample table, a generated table of every variant, and a table written
here with comments, blank lines, a "}, {" separator and a last entry
without a comma (also with CRLF line ends): add-entry must accept exactly
the answers at which the reference JSON5 reader (npm json5, run by node
with NODE_PATH) reads the copy add-entry would write as the table with the
new entry added to its entry list, and nothing else changed. An accepted
answer must give that copy; a refused one must name, as the nearest
answers, the accepted answers nearest to it on each side. python3-json5 is
asked too, and where it disagrees with the reference the count is shown.
"""

import json
import multiprocessing
import os
import re
import subprocess
import sys
import unittest

import json5

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
# The entry of answers 25 N m c a b k f 2 2 2, as a JSON5 value.
NEW_ENTRY = json5.loads(harness.PLAIN_ENTRY.decode().rstrip().rstrip(","))

HANDMADE = b"""{
  // The header, with a comment.
  Version: 2, Note: "Entries: [ is only text",
  Entries: [ // The entry list.
    {
      Metadata: {Species: 1},
      Animations: [
        {Name: "battle", Path: "b"},
      ],
    },

    {Metadata: {Species: 2}}, /* A comment that goes
      over two lines. */
    {Metadata: {Species: 3, Shiny: true}}, {
      Metadata: {Species: 4},
    },
    /* One
       two */ {Metadata: {Species: 5, Note: "a \\
continued string"}},
    // Before the last entry.
    {
      Metadata: {Species: 6}
    }
  ],
  Flags: 0,
}
"""


def entry_list_path(value, path=()):
    """The path of the list whose elements are all entries."""
    if isinstance(value, list):
        if value and all(isinstance(e, dict) and
                         isinstance(e.get("Metadata"), dict) and
                         isinstance(e["Metadata"].get("Species"), (int, float))
                         and not isinstance(e["Metadata"]["Species"], bool)
                         for e in value):
            return path
        items = enumerate(value)
    elif isinstance(value, dict):
        items = value.items()
    else:
        return None
    for key, item in items:
        found = entry_list_path(item, path + (key,))
        if found is not None:
            return found
    return None


def at(value, path):
    for key in path:
        value = value[key]
    return value


def holds_new_entry(original, path, parsed):
    """Whether `parsed` is `original` with the new entry added somewhere in
    the list at `path`, and nothing else changed."""
    try:
        entries = at(parsed, path)
    except (KeyError, IndexError, TypeError):
        return False
    old = at(original, path)
    if not isinstance(entries, list) or len(entries) != len(old) + 1:
        return False
    for i, entry in enumerate(entries):
        if entry == NEW_ENTRY and entries[:i] + entries[i + 1:] == old:
            restored = json.loads(json.dumps(parsed))
            at(restored, path[:-1])[path[-1]] = old
            return restored == original
    return False


def reference_parse(texts):
    """What npm json5 makes of each text: the value, or None."""
    run = subprocess.run(
        ["node", os.path.join(HERE, "json5_verdicts.js")],
        input=json.dumps([t.decode(errors="surrogateescape") for t in texts]),
        capture_output=True, text=True, check=True, timeout=300)
    return [value if ok else None for ok, value in json.loads(run.stdout)]


def python_parse(text):
    try:
        return json.loads(json.dumps(json5.loads(text.decode())))
    except ValueError:
        return None


def run_answer(job):
    table, n = job
    with harness.run_in_scratch(table, b"25 %d m c a b k f 2 2 2" % n,
                                "line-check-") as (run, _):
        return n, run.status, run.stdout, run.stderr, run.output


def named_answers(message):
    """The answers a refusal names as nearest, in order."""
    return [int(n) for n in re.findall(
        r"(?:; answer | and | or )(\d+)(?= (?:or \d+ )?(?:puts|before|after))",
        message)]


class LineCheckTest(unittest.TestCase):
    def check_every_answer(self, name, table):
        harness.reference_reader_or_skip(self)
        original = reference_parse([table])[0]
        self.assertIsNotNone(original, name)
        path = entry_list_path(original)
        self.assertIsNotNone(path, name)
        answers = range(table.count(b"\n") + 2)
        copies = [harness.design_copy(table, n) for n in answers]
        texts = [c for c in copies if c is not None]
        reference = iter(reference_parse(texts))
        with multiprocessing.Pool(os.cpu_count()) as pool:
            second = iter(pool.map(python_parse, texts))
            runs = pool.map(run_answer, [(table, n) for n in answers])
        good, disagreements = set(), 0
        for n, copy in zip(answers, copies):
            if copy is None:
                continue
            by_reference = holds_new_entry(original, path, next(reference))
            by_python = holds_new_entry(original, path, next(second))
            disagreements += by_reference != by_python
            if by_reference:
                good.add(n)
        self.assertTrue(good, name)

        for n, status, stdout, stderr, output in runs:
            with self.subTest(table=name, answer=n):
                if n in good:
                    self.assertEqual((status, stderr), (0, ""))
                    self.assertEqual(output, copies[n])
                    continue
                self.assertEqual(status, 1, stderr)
                self.assertEqual(stdout, harness.P1 + harness.P2)
                self.assertIsNone(output)
                self.assertRegex(
                    stderr, r"\Aadd-entry: answer %d [^\n]*; no table was "
                    r"written\n\Z" % n)
                before = [a for a in good if a < n]
                after = [a for a in good if a > n]
                nearest = ([max(before)] if before else []) + (
                    [min(after)] if after else [])
                self.assertEqual(named_answers(stderr), nearest)
        print("%s: %d answers, %d accepted, %d refused; python3-json5 "
              "disagrees with npm json5 at %d" % (
                  name, len(runs), len(good), len(runs) - len(good),
                  disagreements), file=sys.stderr)

    def test_every_answer_agrees_with_the_reference_reader(self):
        with open(os.path.join(HERE, "..", "examples", harness.TABLE),
                  "rb") as f:
            sample = f.read()
        tables = [("sample", sample),
                  ("generated", harness.generated_table()),
                  ("handmade", HANDMADE),
                  ("handmade with CRLF", HANDMADE.replace(b"\n", b"\r\n")),
                  ("no final newline", harness.SAMPLE.rstrip(b"\n"))]
        for name, table in tables:
            self.check_every_answer(name, table)

    def test_a_table_the_check_cannot_read_is_copied_with_a_warning(self):
        cases = [
            # A fault before the place: the line cannot be checked.
            (b"{\n  Entries: [\n    {Metadata: {Species: 1}} x\n  ]\n}\n", 4,
             "poke_resource_table.json:3:30: expected ',' or ']', found 'x'"),
            # No list of entries at all.
            (b"{\n  Entries: [\n    1, 2,\n  ]\n}\n", 1,
             "no entry list was found in poke_resource_table.json"),
        ]
        for table, n, why in cases:
            with self.subTest(why=why):
                _, status, stdout, stderr, output = run_answer((table, n))
                self.assertEqual(status, 0, stderr)
                self.assertEqual(stdout, harness.prompts_through(harness.P11)
                                 + harness.P12)
                self.assertEqual(stderr, "add-entry: warning: " + why +
                                 ", so where the new entry goes was not "
                                 "checked\n")
                self.assertEqual(output, harness.design_copy(table, n))


if __name__ == "__main__":
    harness.main()
