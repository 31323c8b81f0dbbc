#!/usr/bin/env python3
"""Runs of add-entry at the same time, runs killed outright, and tables
changed by other programs during a run.

Usage: concurrent_runs_test.py PATH_TO_ADD_ENTRY

With "out" linked to the table's own folder, each completed run replaces
the table: a run that said "Done!" must have its entry in the final table,
and a run whose table another run replaced meanwhile must say that the
table changed, and write nothing.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time

import harness
from harness import (FOOTER, HEADER, OLD_ENTRY, OUTPUT, P3, P12, TABLE,
                     ScratchTest, prompts_through)

CHANGED = ("add-entry: poke_resource_table.json changed while add-entry was "
           "running; no table was written\n")
WAITING = ("add-entry: waiting for another add-entry to finish in the folder "
           "\"out\"\n")
HIDDEN = re.compile(r"^\.poke_resource_table\.json\.")


def answers(species):
    # Answer 5 puts the new entry first, whatever entries were added.
    return b"%d 5 m c a b k f 2 2 2\n" % species


def species_in(table):
    return [int(n) for n in re.findall(rb"Species: (\d+)", table)]


def hidden_files(folder):
    return [name for name in os.listdir(folder) if HIDDEN.match(name)]


class ConcurrentRunsTest(ScratchTest):
    def lay_out_linked(self):
        """The sample table, with "out" a link to its own folder."""
        self.lay_out(out=False)
        os.symlink(".", self.path("out"))

    def start(self, species, command=None):
        child = subprocess.Popen(
            command or [harness.BINARY], cwd=self.folder,
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, preexec_fn=harness.child_defaults)
        child.species = species
        return child

    def assertEndedRightly(self, runs):
        """Each run that said "Done!" has its entry in the final table; each
        other one says the table changed. Returns how many of each."""
        with open(self.path(TABLE), "rb") as f:
            final = species_in(f.read())
        done = changed = 0
        for child, (stdout, stderr) in runs:
            notices = stderr.decode().replace(WAITING, "")
            if child.returncode == 0:
                self.assertTrue(stdout.endswith(P12))
                self.assertEqual(notices, "")
                self.assertIn(child.species, final)
                done += 1
            else:
                self.assertEqual((child.returncode, notices), (1, CHANGED))
                self.assertNotIn(child.species, final)
                changed += 1
        self.assertEqual(final.count(1), 1)  # The sample's own entry.
        self.assertEqual(hidden_files(self.folder), [])
        return done, changed

    def test_runs_at_once_lose_no_entry(self):
        # Rounds of as many runs at once as there are processors, and more:
        # every round begins with the same table.
        runners = max(4, 2 * (os.cpu_count() or 2))
        done = changed = 0
        for round in range(3):
            with self.subTest(round=round):
                self.lay_out_linked()
                children = [self.start(100 + i) for i in range(runners)]
                for child in children:
                    child.stdin.write(answers(child.species))
                    child.stdin.close()
                runs = [(child, (child.stdout.read(), child.stderr.read()))
                        for child in children]
                for child in children:
                    child.wait(timeout=120)
                    child.stdout.close()
                    child.stderr.close()
                more_done, more_changed = self.assertEndedRightly(runs)
                self.assertGreater(more_done, 0)
                done += more_done
                changed += more_changed
        print("%d runs at once, 3 rounds: %d done, %d refused as changed"
              % (runners, done, changed), file=sys.stderr)

    def test_a_run_held_at_its_rename_makes_the_other_fail(self):
        # The first run stops for two seconds at its rename, holding the
        # end's lock; the second, which read the same table, then finds
        # that table replaced. Without the lock both said "Done!", and the
        # first run's entry was lost.
        strace = harness.strace_or_skip(self)
        self.lay_out_linked()
        held = self.start(101, [strace, "-qq", "-o", "/dev/null",
                                "-e", "inject=rename:delay_enter=2000000",
                                harness.BINARY])
        other = self.start(102)
        other.stdin.write(b"102 5\n")
        other.stdin.flush()
        shown = harness.read_until(other.stdout, P3)  # It has read the table.
        held.stdin.write(answers(101))
        held.stdin.close()
        # The held run names its new table right before the rename.
        deadline = time.monotonic() + 30
        while not hidden_files(self.folder) and time.monotonic() < deadline:
            time.sleep(0.01)
        # A run that starts meanwhile must not take that hidden file for a
        # dead run's: the held run keeps it locked up to the rename.
        passer = subprocess.run([harness.BINARY], cwd=self.folder, input=b"",
                                capture_output=True, timeout=60,
                                preexec_fn=harness.child_defaults)
        self.assertEqual(passer.returncode, 1, passer.stderr)
        other.stdin.write(b"m c a b k f 2 2 2\n")
        other.stdin.close()
        runs = []
        for child in (held, other):
            stdout, stderr = child.stdout.read(), child.stderr.read()
            child.wait(timeout=60)
            child.stdout.close()
            child.stderr.close()
            runs.append((child, (stdout, stderr)))
        self.assertEqual(runs[1][1][1].decode(), WAITING + CHANGED)
        self.assertEqual(self.assertEndedRightly(runs), (1, 1))
        self.assertEqual(shown + runs[1][1][0], prompts_through(harness.P11))

    def test_killed_runs_in_pid_namespaces_without_proc_leave_nothing(self):
        # In a pid namespace of its own each run is process 1, and without
        # /proc its new table is a hidden named file from the start: killed
        # outright, a run leaves that file, and the next run must remove it
        # though it has the same process id.
        unshare = shutil.which("unshare")
        if unshare is None:
            self.skipTest("needs unshare")
        if os.environ.get("ADD_ENTRY_SANITIZE") == "ON":
            self.skipTest("the sanitizers' leak check needs /proc")
        contained = [unshare, "--mount", "--pid", "--fork"] + (
            [] if os.geteuid() == 0 else ["--map-root-user"]) + [
            "sh", "-c", 'mount -t tmpfs none /proc && exec "$0"']
        probe = subprocess.run(contained + ["true"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("no mount and pid namespaces here: %r"
                          % probe.stderr)
        self.lay_out(table=HEADER + OLD_ENTRY * 20000 + FOOTER)
        words = b"25 5 m c a b k f".split()

        def run_until(shown, sig):
            """Starts a contained run, gives it `shown` answers, and once it
            has asked the next question ends it by `sig`."""
            child = subprocess.Popen(
                contained + [harness.BINARY], cwd=self.folder,
                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                stderr=subprocess.DEVNULL)
            child.stdin.write(b" ".join(words[:shown]) + b"\n")
            child.stdin.flush()
            harness.read_until(child.stdout,
                               harness.ALL_PROMPTS[shown])
            with open("/proc/%d/task/%d/children" % (child.pid, child.pid)) \
                    as f:
                (inner,) = f.read().split()
            os.kill(int(inner), sig)
            child.wait(timeout=60)
            child.stdin.close()
            child.stdout.close()
            return len(hidden_files(self.path("out")))

        # Each run removes the file the run before it left, and a run that
        # SIGTERM ends removes its own.
        for shown in range(len(words)):
            with self.subTest(killed_after=shown):
                self.assertEqual(run_until(shown, signal.SIGKILL), 1)
        self.assertEqual(run_until(3, signal.SIGTERM), 0)
        run_until(0, signal.SIGKILL)
        done = subprocess.run(contained + [harness.BINARY], cwd=self.folder,
                              input=answers(25), capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(hidden_files(self.path("out")), [])

    def test_a_writer_during_the_run_and_a_map_from_before(self):
        import mmap
        if not harness.leases_work(self.folder):
            self.skipTest("no read lease on a file here")
        # Opened for writing during the dialogue, and closed with nothing
        # written: neither the size nor the times change, and only the
        # lease shows it.
        self.lay_out(earlier=b"earlier\n")
        child = self.start(25)
        child.stdin.write(b"25 5\n")
        child.stdin.flush()
        shown = harness.read_until(child.stdout, P3)
        with open(self.path(TABLE), "r+b"):
            pass
        stdout, stderr = child.communicate(b"m c a b k f 2 2 2\n", timeout=60)
        run = harness.Run(self.folder, child.returncode, shown + stdout,
                          stderr)
        self.assertNoTable(run, prompts_through(harness.P11),
                           CHANGED[len("add-entry: "):-1], b"earlier\n")

        # A shared writable map made before the run: the run says that
        # changes through it may not be seen, and goes on.
        self.lay_out()
        with open(self.path(TABLE), "r+b") as f:
            mapped = mmap.mmap(f.fileno(), 0, mmap.MAP_SHARED,
                               mmap.PROT_READ | mmap.PROT_WRITE)
        try:
            run = self.run_with(answers(25))
        finally:
            mapped.close()
        self.assertCompleted(
            run, HEADER + harness.PLAIN_ENTRY + OLD_ENTRY + FOOTER,
            "add-entry: warning: poke_resource_table.json is open for writing "
            "by another program, so changes made through it may not be seen"
            "\n")


class TailCopyTest(ScratchTest):
    def test_a_table_cut_short_or_grown_during_the_tail_copy(self):
        # The tail's second splice from the table waits for a second while
        # the table changes: the copy must stop at the table's size at the
        # start, and the run must say the table changed (never a read error
        # with no reason, nor a copy without end).
        strace = harness.strace_or_skip(self)
        table = HEADER + OLD_ENTRY * 40000 + FOOTER  # 8 MiB: several splices.

        def cut_short(path):
            os.truncate(path, len(table) // 2)

        def grow(path):
            with open(path, "ab") as f:
                f.write(OLD_ENTRY * 40000)

        for change in (cut_short, grow):
            with self.subTest(change=change.__name__):
                self.lay_out(table=table, earlier=b"earlier\n")
                child = subprocess.Popen(
                    [strace, "-qq", "-o", "/dev/null", "-e", "trace=splice",
                     "-e", "inject=splice:delay_enter=1000000:when=3",
                     harness.BINARY], cwd=self.folder,
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, preexec_fn=harness.child_defaults)
                child.stdin.write(answers(25))
                child.stdin.close()
                time.sleep(0.5)
                change(self.path(TABLE))
                stdout, stderr = child.stdout.read(), child.stderr.read()
                child.wait(timeout=60)
                child.stdout.close()
                child.stderr.close()
                run = harness.Run(self.folder, child.returncode, stdout,
                                  stderr)
                self.assertNoTable(run, prompts_through(harness.P11),
                                   CHANGED[len("add-entry: "):-1],
                                   b"earlier\n")


if __name__ == "__main__":
    harness.main()
