#!/usr/bin/env python3
"""add-entry on a real terminal: prompts shown before each read, interrupts,
hang-ups and end of input typed at a prompt.

Usage: terminal_test.py PATH_TO_ADD_ENTRY
"""

import os
import signal
import time

import pexpect

import harness
from harness import (ALL_PROMPTS, FOOTER, HEADER, OLD_ENTRY, OUTPUT, P3, P5,
                     P9, P11, P12, PLAIN_ENTRY, TABLE, ScratchTest, main)

ANSWERS = ["25", "5", "m", "c", "a", "b", "k", "f", "2", "2", "2"]
EARLIER = b"an earlier output\n"


def on_terminal(text):
    """`text` as a terminal shows it: each newline becomes CR LF."""
    return text.replace(b"\n", b"\r\n")


class TerminalTest(ScratchTest):
    def spawn(self):
        child = pexpect.spawn(harness.BINARY, cwd=self.folder, timeout=20,
                              preexec_fn=harness.child_defaults)
        self.addCleanup(child.close, True)
        return child

    def answer_until(self, child, last_prompt):
        """Answers every prompt before `last_prompt`, then waits at it."""
        for prompt, answer in zip(ALL_PROMPTS, ANSWERS):
            # The answer is only typed once the prompt is on the terminal, so a
            # prompt that is not shown before the read makes this time out.
            child.expect_exact(on_terminal(prompt))
            if prompt == last_prompt:
                return
            child.sendline(answer)

    def wait_for_end(self, child):
        child.expect(pexpect.EOF)
        child.wait()
        return child.exitstatus, child.signalstatus

    def assertOutIntact(self):
        self.assertEqual(sorted(os.listdir(self.path("out"))), [TABLE])
        with open(self.path(OUTPUT), "rb") as f:
            self.assertEqual(f.read(), EARLIER)

    def test_the_whole_dialogue_answered_at_its_prompts(self):
        self.lay_out()
        child = self.spawn()
        self.answer_until(child, None)
        child.expect_exact(on_terminal(P12))
        self.assertEqual(self.wait_for_end(child), (0, None))
        with open(self.path(OUTPUT), "rb") as f:
            self.assertEqual(f.read(), HEADER + PLAIN_ENTRY + OLD_ENTRY + FOOTER)
        self.assertEqual(os.listdir(self.path("out")), [TABLE])

    def test_signals_at_a_question_keep_the_earlier_output(self):
        ways = [
            ("Ctrl-C", signal.SIGINT, lambda child: child.sendintr()),
            ("SIGTERM", signal.SIGTERM, lambda c: c.kill(signal.SIGTERM)),
            ("SIGQUIT", signal.SIGQUIT, lambda c: c.kill(signal.SIGQUIT)),
            ("SIGPIPE", signal.SIGPIPE, lambda c: c.kill(signal.SIGPIPE)),
        ]
        for what, sig, interrupt in ways:
            for prompt in (P3, P11):
                with self.subTest(what=what, prompt=prompt[:20]):
                    self.lay_out(earlier=EARLIER)
                    child = self.spawn()
                    self.answer_until(child, prompt)
                    # The half-written table has no name: nothing of the
                    # run shows in "out", before the signal or after it.
                    self.assertEqual(os.listdir(self.path("out")), [TABLE])
                    interrupt(child)
                    self.assertEqual(self.wait_for_end(child), (None, sig))
                    self.assertOutIntact()

    def test_a_closed_terminal_keeps_the_earlier_output(self):
        self.lay_out(earlier=EARLIER)
        child = self.spawn()
        self.answer_until(child, P5)
        # Closing the terminal's master side hangs up the program; give it
        # time to end by that before pexpect would send signals of its own.
        child.ptyproc.delayafterclose = 2
        child.close(force=False)
        deadline = time.monotonic() + 10
        while child.isalive() and time.monotonic() < deadline:
            time.sleep(0.05)
        # The hang-up reaches the program as SIGHUP, or, when its read of
        # the console returns first, as a read error (EIO) that it reports
        # with status 1: the kernel does both at once.
        self.assertTrue(child.signalstatus == signal.SIGHUP or
                        child.exitstatus == 1,
                        (child.exitstatus, child.signalstatus))
        self.assertOutIntact()

    def test_end_of_input_at_a_prompt(self):
        self.lay_out(earlier=EARLIER)
        child = self.spawn()
        self.answer_until(child, P5)
        child.sendeof()
        # The later prompts are still shown; the run ends at the first choice.
        for prompt in ALL_PROMPTS[ALL_PROMPTS.index(P5) + 1:
                                  ALL_PROMPTS.index(P9) + 1]:
            child.expect_exact(on_terminal(prompt))
        child.expect_exact(
            b"add-entry: the input ended before \"Now time for, not the path "
            b"of the .gfpak, but just the name\" was answered; no table was "
            b"written\r\n")
        self.assertEqual(self.wait_for_end(child), (1, None))
        self.assertEqual(child.before, b"")  # Nothing after the message.
        self.assertOutIntact()


if __name__ == "__main__":
    main()
