#!/usr/bin/env python3
"""Whole runs of the built add-entry with piped answers.

Usage: whole_run_test.py PATH_TO_ADD_ENTRY
"""

import os
import re
import shutil

import harness

from harness import (CAMP, FOOTER, HEADER, OLD_ENTRY, P1, P10, P11, P2, P9,
                     PLAIN_ENTRY, SAMPLE, ScratchTest, TABLE, main,
                     prompts_through)

# The version that project() in CMakeLists.txt gives both programs.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                       "CMakeLists.txt"), "rb") as cmake_lists:
    VERSION = re.search(rb"project\(add-entry VERSION ([0-9.]+)",
                        cmake_lists.read()).group(1)


class WholeRunTest(ScratchTest):
    def test_typical_run(self):
        self.lay_out()
        run = self.run_with(b"25\n5\nm\nc\na\nb\nk\nf\n2\n2\n2\n")
        self.assertCompleted(run, HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER)

    def test_answers_on_one_line_or_spread_out_give_the_same_run(self):
        expected = HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER
        for answers in [b"25 5 m c a b k f 2 2 2", b"25 5 m c a b k f 2 2 2\n",
                        b"  25\t5\n\n m c\ta b k f\n2 2\n2  \n"]:
            with self.subTest(answers=answers):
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
                           "the answer to \"Are you working with a female?\" "
                           "was \"f\", not 1 or 2 (a path with a space in it "
                           "is cut at the space, and the rest shifts the later "
                           "answers); no table was written")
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
            (b"2 yes 2", P10, "the answer to \"Are you working with a "
                              "shiny?\" was \"yes\", not 1 or 2 (a path with "
                              "a space in it is cut at the space, and the "
                              "rest shifts the later answers)"),
            (b"2 2 99999999999", P11, "the answer to \"Are you working with "
                                      "an LGPE .gfpak?\" was out of range, not "
                                      "1 or 2"),
        ]
        for choices, last_prompt, why in cases:
            with self.subTest(choices=choices):
                self.lay_out(earlier=earlier)
                run = self.run_with(b"25 5 m c a b k f " + choices)
                self.assertNoTable(run, prompts_through(last_prompt),
                                   why + "; no table was written", earlier)

    def test_input_that_ends_early(self):
        # The later prompts are still shown up to the first choice, and the
        # first question left unanswered is named.
        cases = [
            (b"", P9, "Put in the National Dex number"),
            (b"25", P9, "Put in the number of the last line of the entry "
             "before the one you're adding minus one."),
            (b"25 5 m c", P9, "Now time for, not the path of the .gfpak, but "
             "just the name"),
            (b"25 5 m c a b k f", P9, "Are you working with a female?"),
            (b"25 5 m c a b k f 1 2", P11,
             "Are you working with an LGPE .gfpak?"),
        ]
        for answers, last, question in cases:
            with self.subTest(answers=answers):
                self.lay_out(earlier=b"old\n")
                run = self.run_with(answers)
                self.assertNoTable(
                    run, prompts_through(last),
                    "the input ended before \"" + question + "\" was "
                    "answered; no table was written", b"old\n")

    def test_a_species_that_is_not_a_number(self):
        self.lay_out()
        # The later prompts are still shown, and the run ends at the first
        # choice question, naming the answer that failed.
        cases = [(b"abc 5 m c a b k f 2 2 2\n", "Put in the National Dex "
                  "number\" was \"abc\", not a number"),
                 (b"99999999999 5 m c a b k f 2 2 2\n", "Put in the National "
                  "Dex number\" was out of range"),
                 (b"25 five m c a b k f 2 2 2\n", "Put in the number of the "
                  "last line of the entry before the one you're adding minus "
                  "one.\" was \"five\", not a number")]
        for answers, why in cases:
            with self.subTest(answers=answers):
                self.lay_out()
                run = self.run_with(answers)
                self.assertNoTable(run, prompts_through(P9),
                                   "the answer to \"" + why + "; no later "
                                   "answer was read and no table was written")

    def test_an_empty_table_names_the_answer_that_was_not_read(self):
        # No line was given, so none is past the end of the empty table.
        species = "Put in the National Dex number"
        line = ("Put in the number of the last line of the entry before the "
                "one you're adding minus one.")
        later = "; no later answer was read and no table was written"
        cases = [
            (b"", "the input ended before \"%s\" was answered; no table was "
             "written" % species),
            (b"25", "the input ended before \"%s\" was answered; no table "
             "was written" % line),
            (b"abc", "the answer to \"%s\" was \"abc\", not a number%s"
             % (species, later)),
            (b"99999999999", "the answer to \"%s\" was out of range%s"
             % (species, later)),
        ]
        for answers, why in cases:
            with self.subTest(answers=answers):
                self.lay_out(table=b"", earlier=b"old\n")
                run = self.run_with(answers)
                self.assertNoTable(run, prompts_through(P9), why, b"old\n")

    def test_line_numbers_past_the_end_of_the_table(self):
        lines = SAMPLE.count(b"\n")
        for answer, n in [(b"-1", "4294967295"), (b"99999999999", "4294967295"),
                          (str(lines).encode(), str(lines))]:
            with self.subTest(answer=answer):
                self.lay_out(earlier=b"old\n")
                run = self.run_with(b"25 " + answer + b" m c a b k f 2 2 2")
                # The last answer that keeps the table whole is named.
                self.assertNoTable(
                    run, P1 + P2,
                    "answer %s is past the end of %s (%d lines, so the "
                    "largest answer is %d); answer 15 puts the new entry "
                    "after the entry of species 1, LGPE (lines 7-16); no table was "
                    "written" % (n, TABLE, lines, lines - 1), b"old\n")
        # Where the reader cannot tell, the copy says how far it may go, in
        # the one line: the reader's warning would say no more.
        for table, answer, why in [
                (b"a\nb\n", b"2", "answer 2 is past the end of %s (2 "
                 "lines, so the largest answer is 1)"),
                (b"", b"0", "answer 0 is past the end of %s (it is empty, "
                 "so no answer is taken)")]:
            with self.subTest(table=table):
                self.lay_out(table=table, earlier=b"old\n")
                run = self.run_with(b"25 " + answer + b" m c a b k f 2 2 2")
                self.assertNoTable(
                    run, P1 + P2, (why + "; entry-lines lists the answers "
                                   "that put the entry between entries")
                    % TABLE, b"old\n")

    def test_options_and_arguments_come_before_any_file(self):
        # No table and no "out": nothing is opened, nothing is read.
        self.lay_out(table=None, out=False)
        for args, status in [(["--help"], 0), (["-h"], 0), (["--version"], 0),
                             (["mytable.json"], 2), (["--table"], 2),
                             (["--help", "x"], 2), (["--form"], 2),
                             (["--form=x"], 2), (["--form=-1"], 2),
                             (["--form", "2147483648"], 2),
                             (["--form=1", "x"], 2)]:
            with self.subTest(args=args):
                run = self.run_with(b"25 5", command=[harness.BINARY] + args)
                self.assertEqual(run.status, status)
                self.assertNotIn(P1, run.stdout)
                if status == 0:
                    self.assertEqual(run.stderr, "")
                    self.assertTrue(run.stdout.startswith(
                        b"add-entry %s\nCopyright (C) " % VERSION
                        if args == ["--version"]
                        else b"Usage: add-entry [--form=N]\n"), run.stdout)
                else:
                    # One line naming the problem, then where help is.
                    self.assertEqual(run.stdout, b"")
                    problem, rest = run.stderr.split("\n", 1)
                    self.assertTrue(problem.startswith("add-entry: "))
                    self.assertEqual(rest, "Try 'add-entry --help'.\n")
                self.assertEqual(sorted(os.listdir(self.folder)), [])

    def test_an_alternative_form_has_its_line_after_the_species(self):
        species = b"        Species: 25\n"
        cases = [
            (["--form=1"], b"2 2 2",
             PLAIN_ENTRY.replace(species, b"        Species: 25,\n"
                                 b"        Form: 1\n")),
            (["--form", "3"], b"1 2 2",
             PLAIN_ENTRY.replace(species, b"        Species: 25,\n"
                                 b"        Form: 3,\n"
                                 b"        Gender: \"Female\"\n")),
        ]
        for args, choices, entry in cases:
            with self.subTest(args=args):
                self.lay_out()
                run = self.run_with(b"25 5 m c a b k f " + choices,
                                    command=[harness.BINARY] + args)
                # The dialogue is the same, byte for byte.
                self.assertCompleted(run, HEADER + entry + OLD_ENTRY + FOOTER)

    def test_the_last_line_as_the_head(self):
        # The largest line number taken puts the entry at the very end, in a
        # table the line check cannot read (it says so, and lets it be).
        table = b"first line\nlast line"
        self.lay_out(table=table)
        run = self.run_with(b"25 1 m c a b k f 2 2 2")
        self.assertCompleted(run, table + b"\n" + PLAIN_ENTRY, warning=(
            "add-entry: warning: %s:1:1: expected a value, found 'first', so "
            "where the new entry goes was not checked\n" % TABLE))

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

    def test_out_as_the_tables_own_folder_adds_entries_in_a_row(self):
        self.lay_out(out=False)
        os.symlink(".", self.path("out"))
        first = self.run_with(b"25 5 m c a b k f 2 2 2")
        self.assertEqual(first.status, 0, first.stderr)
        second = self.run_with(b"25 5 m c a b k f 2 2 2")
        self.assertEqual(second.status, 0, second.stderr)
        with open(self.path(TABLE), "rb") as f:
            self.assertEqual(f.read(),
                             HEADER + PLAIN_ENTRY * 2 + OLD_ENTRY + FOOTER)

    def test_words_are_escaped_in_the_entry(self):
        self.lay_out()
        run = self.run_with(b'25 5 say"hi" back\\slash \x01 b k f 2 2 2')
        entry = (PLAIN_ENTRY.replace(b"pokemon/m\"", b"pokemon/say\\\"hi\\\"\"")
                 .replace(b"pokemon/c\"", b"pokemon/back\\\\slash\"")
                 .replace(b"pokemon/a\"", b"pokemon/\\u0001\""))
        self.assertCompleted(run, HEADER + entry + OLD_ENTRY + FOOTER)


if __name__ == "__main__":
    main()
