#!/usr/bin/env python3
"""Whole runs of the built add-entry: piped answers in a scratch folder.

Usage: whole_run_test.py PATH_TO_ADD_ENTRY
Standard output, the output table, the exit status and what "out" holds are
compared byte for byte with texts written out here.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BINARY = None  # Set from the command line.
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
CAMP = (b"        {\n          Name: \"camp\",\n"
        b"          Path: \"bin/pokemon/k\"\n        },\n")


class Run:
    def __init__(self, completed, folder):
        self.status = completed.returncode
        self.stdout = completed.stdout
        self.stderr = completed.stderr.decode(errors="replace")
        out = os.path.join(folder, "out")
        self.out_names = sorted(os.listdir(out)) if os.path.isdir(out) else None
        path = os.path.join(folder, OUTPUT)
        self.output = None
        if os.path.isfile(path):
            with open(path, "rb") as f:
                self.output = f.read()


class WholeRunTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="add-entry-run-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def lay_out(self, table=SAMPLE, out=True, earlier=None):
        if table is not None:
            with open(os.path.join(self.folder, TABLE), "wb") as f:
                f.write(table)
        if out:
            os.mkdir(os.path.join(self.folder, "out"))
        if earlier is not None:
            with open(os.path.join(self.folder, OUTPUT), "wb") as f:
                f.write(earlier)

    def run_with(self, answers):
        completed = subprocess.run([BINARY], input=answers, cwd=self.folder,
                                   capture_output=True, timeout=60)
        return Run(completed, self.folder)

    def assertCompleted(self, run, output):
        self.assertEqual(run.stderr, "")
        self.assertEqual(run.status, 0)
        self.assertEqual(run.stdout, prompts_through(P11) + P12)
        self.assertEqual(run.output, output)
        self.assertEqual(run.out_names, [TABLE])

    def assertNoTable(self, run, stdout, message, earlier=None):
        """A run that wrote nothing: status 1, one line on stderr."""
        self.assertEqual(run.status, 1)
        self.assertEqual(run.stdout, stdout)
        self.assertEqual(run.stderr, "add-entry: " + message + "\n")
        self.assertEqual(run.output, earlier)
        if run.out_names is not None:
            self.assertEqual(run.out_names, [TABLE] if earlier else [])

    def test_typical_run(self):
        self.lay_out()
        run = self.run_with(b"25\n5\nm\nc\na\nb\nk\nf\n2\n2\n2\n")
        self.assertCompleted(run, HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER)

    def test_answers_on_one_line_or_spread_out_give_the_same_run(self):
        expected = HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER
        for answers in [b"25 5 m c a b k f 2 2 2", b"25 5 m c a b k f 2 2 2\n",
                        b"  25\t5\n\n m c\ta b k f\n2 2\n2  \n"]:
            with self.subTest(answers=answers):
                shutil.rmtree(os.path.join(self.folder, "out"), True)
                self.lay_out()
                self.assertCompleted(self.run_with(answers), expected)

    def test_choices_pick_the_variant(self):
        plain_meta = b"        Species: 25\n      },\n"
        cases = [
            # male, shiny, LGPE: no camp element.
            (b"2 1 1", b"        Species: 25,\n        Shiny: true\n      },\n",
             False, False),
            (b"2 1 2", b"        Species: 25,\n        Shiny: true\n      },\n",
             True, False),
            # female, shiny: an empty line first.
            (b"1 1 2", b"        Species: 25,\n        Gender: \"Female\",\n"
                       b"        Shiny: true\n      },\n", True, True),
            (b"1 2 1", b"        Species: 25,\n        Gender: \"Female\"\n"
                       b"      },\n", False, False),
        ]
        for choices, metadata, camp, blank in cases:
            with self.subTest(choices=choices):
                shutil.rmtree(os.path.join(self.folder, "out"), True)
                self.lay_out()
                entry = PLAIN_ENTRY.replace(plain_meta, metadata)
                if not camp:
                    entry = entry.replace(CAMP, b"")
                if blank:
                    entry = b"\n" + entry
                run = self.run_with(b"25 5 m c a b k f " + choices)
                self.assertCompleted(run, HEADER + entry + OLD_ENTRY + FOOTER)

    def test_a_space_in_the_model_path_shifts_every_later_answer(self):
        self.lay_out()
        # "model" becomes the config path and so on, until "f" is read as the
        # answer to the female question.
        run = self.run_with(b"25 5 my model c a b k f 2 2 2\n")
        self.assertNoTable(run, prompts_through(P9),
                           "an answer was not a number or was out of range, "
                           "so \"Are you working with a female?\" was not "
                           "read; no table was written")
        run = self.run_with(b"25 5 my model c a b k 2 2 2\n")
        entry = (PLAIN_ENTRY.replace(b"pokemon/m\"", b"pokemon/my\"")
                 .replace(b"pokemon/c\"", b"pokemon/model\"")
                 .replace(b"archive/pokemon/a\"", b"archive/pokemon/c\"")
                 .replace(b"pokemon/b\"", b"pokemon/a\"")
                 .replace(b"pokemon/k\"", b"pokemon/b\"")
                 .replace(b"pokemon/f\"", b"pokemon/k\""))
        self.assertCompleted(run, HEADER + entry + OLD_ENTRY + FOOTER)

    def test_an_invalid_choice_ends_the_run_and_keeps_the_earlier_output(self):
        earlier = b"an earlier output\n"
        cases = [
            (b"3 2 2", P9, "the answer to \"Are you working with a female?\" "
                           "was 3, not 1 or 2"),
            (b"2 0 2", P10, "the answer to \"Are you working with a shiny?\" "
                            "was 0, not 1 or 2"),
            (b"2 2 -1", P11, "the answer to \"Are you working with an LGPE "
                             ".gfpak?\" was -1, not 1 or 2"),
            (b"2 yes 2", P10, "an answer was not a number or was out of "
                              "range, so \"Are you working with a shiny?\" "
                              "was not read"),
        ]
        for choices, last_prompt, why in cases:
            with self.subTest(choices=choices):
                shutil.rmtree(os.path.join(self.folder, "out"), True)
                self.lay_out(earlier=earlier)
                run = self.run_with(b"25 5 m c a b k f " + choices)
                self.assertNoTable(run, prompts_through(last_prompt),
                                   why + "; no table was written", earlier)

    def test_input_that_ends_early(self):
        cases = [
            (b"", "a female?"),
            (b"25 5 m c", "a female?"),
            (b"25 5 m c a b k f 1 2", "an LGPE .gfpak?"),
        ]
        for answers, question in cases:
            with self.subTest(answers=answers):
                shutil.rmtree(os.path.join(self.folder, "out"), True)
                self.lay_out(earlier=b"old\n")
                run = self.run_with(answers)
                last = P9 if question == "a female?" else P11
                self.assertNoTable(
                    run, prompts_through(last),
                    "the input ended before \"Are you working with " +
                    question + "\" was answered; no table was written",
                    b"old\n")

    def test_a_species_that_is_not_a_number(self):
        self.lay_out()
        run = self.run_with(b"abc 5 m c a b k f 2 2 2\n")
        self.assertNoTable(run, prompts_through(P9),
                           "an answer was not a number or was out of range, "
                           "so \"Are you working with a female?\" was not "
                           "read; no table was written")

    def test_line_numbers_past_the_end_of_the_table(self):
        lines = SAMPLE.count(b"\n")
        for answer, n in [(b"-1", "4294967295"), (b"99999999999", "4294967295"),
                          (str(lines).encode(), str(lines))]:
            with self.subTest(answer=answer):
                shutil.rmtree(os.path.join(self.folder, "out"), True)
                self.lay_out(earlier=b"old\n")
                run = self.run_with(b"25 " + answer + b" m c a b k f 2 2 2")
                self.assertNoTable(
                    run, P1 + P2,
                    "line number %s is past the end of %s, which has %d "
                    "lines; the largest line number that works is %d"
                    % (n, TABLE, lines, lines - 1), b"old\n")

    def test_the_last_line_as_the_head(self):
        # The largest line number that works puts the entry at the very end.
        self.lay_out(table=SAMPLE.rstrip(b"\n"))
        lines = SAMPLE.count(b"\n")
        run = self.run_with(b"25 %d m c a b k f 2 2 2" % (lines - 1))
        self.assertCompleted(run, SAMPLE + PLAIN_ENTRY)

    def test_unusable_files_are_reported_before_anything_is_asked(self):
        cases = [
            (dict(table=None), "cannot read poke_resource_table.json: No such "
                               "file or directory"),
            (dict(out=False), "cannot write out/poke_resource_table.json: the "
                              "folder \"out\" must exist (No such file or "
                              "directory)"),
        ]
        for layout, message in cases:
            with self.subTest(layout=layout):
                shutil.rmtree(self.folder)
                os.mkdir(self.folder)
                self.lay_out(**layout)
                run = self.run_with(b"25 5 m c a b k f 2 2 2")
                self.assertNoTable(run, b"", message)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "out")))

    def test_words_are_escaped_in_the_entry(self):
        self.lay_out()
        run = self.run_with(b'25 5 say"hi" back\\slash \x01 b k f 2 2 2')
        entry = (PLAIN_ENTRY.replace(b"pokemon/m\"", b"pokemon/say\\\"hi\\\"\"")
                 .replace(b"pokemon/c\"", b"pokemon/back\\\\slash\"")
                 .replace(b"pokemon/a\"", b"pokemon/\\u0001\""))
        self.assertCompleted(run, HEADER + entry + OLD_ENTRY + FOOTER)


if __name__ == "__main__":
    BINARY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
