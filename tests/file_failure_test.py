#!/usr/bin/env python3
"""Files that cannot be read or written, found at the start or mid-run.

Usage: file_failure_test.py PATH_TO_ADD_ENTRY
The tests run as root in CI, where permission bits do not stop anything, so
a read-only folder is tried as an unprivileged user through setpriv.
"""

import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time

import harness
from harness import (OUTPUT, P2, P3, P9, P11, P12, TABLE, ScratchTest, main,
                     prompts_through)

# A table of 30000 lines, about 1 MB, so that a write limit can cut the
# head copy or the tail copy. Its lines 2 to 29997 end in the entry list
# before its one entry, so that any answer from 1 to 29996 is taken.
BIG_TABLE = (b"{\n  Entries: [\n" +
             b"".join(b"    // line number %05d of the table\n" % i
                      for i in range(29995)) +
             b"    {Metadata: {Species: 1}},\n  ]\n}\n")
ANSWERS = b"25 %d m c a b k f 2 2 2"
EARLIER = b"an earlier output\n"
NOBODY = 65534


def limited_file_size(limit, sigxfsz):
    def preexec():
        harness.child_defaults()
        signal.signal(signal.SIGXFSZ, sigxfsz)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    return preexec


class FileFailureTest(ScratchTest):
    def test_a_write_limit_is_reported_and_keeps_the_earlier_output(self):
        cases = [
            # (head line number, byte limit, what the limit cuts)
            (10, 64 * 1024, "the tail copy"),
            (20000, 64 * 1024, "the head copy"),
            # The whole table fits, but not with the entry as well.
            (10, len(BIG_TABLE), "the last bytes"),
        ]
        for n, limit, what in cases:
            # SIGXFSZ may come ignored from the parent, or not.
            for sigxfsz in (signal.SIG_IGN, signal.SIG_DFL):
                with self.subTest(what=what, sigxfsz=sigxfsz):
                    self.lay_out(table=BIG_TABLE, earlier=EARLIER)
                    run = self.run_with(
                        ANSWERS % n, preexec_fn=limited_file_size(limit, sigxfsz))
                    stdout = prompts_through(P2) if what == "the head copy" \
                        else prompts_through(P11)
                    self.assertNoTable(run, stdout,
                                       "cannot write out/poke_resource_table"
                                       ".json: File too large", EARLIER)
                    self.assertNotIn(P12, run.stdout)

    def test_a_disk_that_fails_writes_for_a_moment_loses_nothing(self):
        # "out" on ext4 on a loop device whose file lies on a full tmpfs:
        # the disk's writes fail until the filler there is removed, a moment
        # into the run. The copy is slowed (10 ms a splice) so that the
        # writeback thread meets the failures. Read back from the disk after
        # a fresh mount, the output is the whole new table (status 0) or the
        # earlier one (status 1).
        if os.environ.get("ADD_ENTRY_SANITIZE") == "ON":
            self.skipTest("the sanitizers' leak check does not run under "
                          "strace")
        if os.geteuid() != 0:
            self.skipTest("needs root, for a loop device and a mount")
        sbin = os.environ.get("PATH", "") + ":/usr/sbin:/sbin"
        missing = [tool for tool in ("losetup", "mkfs.ext4", "mount",
                                     "umount", "strace")
                   if not shutil.which(tool, path=sbin)]
        if missing:
            self.skipTest("needs " + ", ".join(missing))
        entries = harness.OLD_ENTRY * 140000  # 28 MB: the thread runs.
        table = harness.HEADER + entries + harness.FOOTER
        new_table = harness.HEADER + harness.PLAIN_ENTRY + entries + \
            harness.FOOTER
        backing, disk = self.path("backing"), self.path("disk")
        os.mkdir(backing)
        os.mkdir(disk)

        def run(*command):
            return subprocess.run(command, capture_output=True)

        if run("mount", "-t", "tmpfs", "-o", "size=48m", "tmpfs",
               backing).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(run, "umount", backing)
        image = os.path.join(backing, "disk.img")
        with open(image, "wb") as f:
            f.truncate(40 << 20)
        attached = run("losetup", "-f", "--show", image)
        if attached.returncode != 0:
            self.skipTest("cannot attach a loop device here")
        loop = attached.stdout.decode().strip()
        self.addCleanup(run, "losetup", "-d", loop)
        self.assertEqual(run("mkfs.ext4", "-q", "-F", "-J", "size=1",
                             loop).returncode, 0)
        outcomes = set()
        for delay in (0.05, 0.1, 0.2):
            with self.subTest(delay=delay):
                self.lay_out(table=table, out=False)
                self.assertEqual(run("mount", loop, disk).returncode, 0)
                try:
                    outcomes.add(self.fail_writes_for_a_moment(
                        loop, disk, backing, delay, table, new_table))
                finally:
                    run("umount", disk)
                    harness.remove(self.path("out"))
        print("a disk failing for a moment: statuses %s" % sorted(outcomes),
              file=sys.stderr)

    def fail_writes_for_a_moment(self, loop, disk, backing, delay, table,
                                 new_table):
        """One run with "out" on `disk`, mounted from `loop`, whose writes
        fail until `delay` seconds into the run; returns its status."""
        out = os.path.join(disk, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        with open(os.path.join(out, TABLE), "wb") as f:
            f.write(EARLIER)
        os.symlink(out, self.path("out"))
        os.sync()
        filler = os.path.join(backing, "filler")
        subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=1M"],
                       capture_output=True)
        timer = threading.Timer(delay, os.remove, [filler])
        timer.start()
        completed = subprocess.run(
            ["strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=splice",
             "-e", "inject=splice:delay_exit=10000", harness.BINARY],
            input=ANSWERS % 5, cwd=self.folder, capture_output=True,
            timeout=120, preexec_fn=harness.child_defaults)
        timer.join()
        # What the disk holds, not what the page cache does.
        for command in (["umount", disk], ["mount", loop, disk]):
            self.assertEqual(subprocess.run(command).returncode, 0)
        with open(os.path.join(out, TABLE), "rb") as f:
            output = f.read()
        stderr = completed.stderr.decode()
        if completed.returncode == 0:
            self.assertTrue(output == new_table, "status 0, and the output "
                            "read back is not the new table")
        else:
            self.assertEqual(completed.returncode, 1)
            self.assertRegex(stderr, r"\Aadd-entry: cannot write "
                             r"out/poke_resource_table.json: [^\n]*\n\Z")
            self.assertTrue(output == EARLIER, "the earlier output is lost")
        return completed.returncode

    def test_a_full_disk_is_reported_and_keeps_the_earlier_output(self):
        self.lay_out(table=BIG_TABLE)
        out = self.path("out")
        # A 64 KiB file system as "out": the 1 MB table cannot fit.
        mounted = shutil.which("mount") and subprocess.run(
            ["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", out],
            capture_output=True)
        if not mounted or mounted.returncode != 0:
            self.skipTest("cannot mount a small file system here")
        self.addCleanup(subprocess.run, ["umount", out])
        # At answer 1000 the head fits, and is copied beside the line
        # check; the rest, written beside it too from the answers the input
        # held, does not, which is said where it would have been.
        for answers in (ANSWERS % 10, ANSWERS % 1000 + b"\n"):
            with open(self.path(OUTPUT), "wb") as f:
                f.write(EARLIER)
            run = self.run_with(answers)
            with self.subTest(answers=answers):
                self.assertNoTable(run, prompts_through(P11),
                                   "cannot write out/poke_resource_table.json:"
                                   " No space left on device", EARLIER)

    def test_a_closed_standard_output_ends_the_run_by_sigpipe(self):
        self.lay_out(earlier=EARLIER)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            completed = subprocess.run([harness.BINARY], input=ANSWERS % 5,
                                       stdout=write_end, cwd=self.folder,
                                       preexec_fn=harness.child_defaults,
                                       timeout=60)
        finally:
            os.close(write_end)
        self.assertEqual(completed.returncode, -signal.SIGPIPE)
        self.assertEqual(sorted(os.listdir(self.path("out"))), [TABLE])
        with open(self.path(OUTPUT), "rb") as f:
            self.assertEqual(f.read(), EARLIER)

    def test_unusable_files_found_before_the_first_question(self):
        def table_is_a_folder(test):
            os.remove(test.path(TABLE))
            os.mkdir(test.path(TABLE))

        def out_is_a_file(test):
            os.rmdir(test.path("out"))
            with open(test.path("out"), "wb") as f:
                f.write(b"not a folder\n")

        def output_is_a_folder(test):
            os.mkdir(test.path(OUTPUT))

        cases = [
            (table_is_a_folder,
             "cannot read poke_resource_table.json: Is a directory"),
            (out_is_a_file,
             "cannot write out/poke_resource_table.json: \"out\" must be a "
             "folder (Not a directory)"),
            (output_is_a_folder,
             "cannot write out/poke_resource_table.json: Is a directory"),
        ]
        for set_up, message in cases:
            with self.subTest(set_up=set_up.__name__):
                self.lay_out()
                set_up(self)
                run = self.run_with(ANSWERS % 5)
                self.assertEqual(run.status, 1)
                self.assertEqual(run.stdout, b"")
                self.assertEqual(run.stderr, "add-entry: " + message + "\n")

    def unprivileged_command(self):
        """How to run add-entry as a user whom permissions stop, and that
        user's id. Root passes over permissions: it runs the program as
        nobody. Any other user is unprivileged already."""
        if os.geteuid() != 0:
            return [harness.BINARY], os.geteuid()
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("setpriv is not installed")
        # The program is copied where the unprivileged user can reach it.
        binary = self.path("add-entry")
        shutil.copy(harness.BINARY, binary)
        os.chmod(self.folder, 0o755)
        return [setpriv, "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                "--clear-groups", binary], NOBODY

    def test_permissions_as_an_unprivileged_user(self):
        command, _ = self.unprivileged_command()

        def read_only_out(test):
            os.chmod(test.path("out"), 0o555)

        def unreadable_table(test):
            os.chmod(test.path(TABLE), 0)

        def unreadable_out(test):
            # It could take the new file, but cannot be locked or synced.
            os.chmod(test.path("out"), 0o333)

        cases = [
            (read_only_out,
             "cannot write out/poke_resource_table.json: cannot create a file "
             "in \"out\" (Permission denied)"),
            (unreadable_table,
             "cannot read poke_resource_table.json: Permission denied"),
            (unreadable_out,
             "cannot write out/poke_resource_table.json: cannot open the "
             "folder \"out\" (Permission denied)"),
        ]
        for set_up, message in cases:
            with self.subTest(set_up=set_up.__name__):
                self.lay_out(earlier=EARLIER)
                os.chmod(self.path("out"), 0o777)
                os.chmod(self.path(TABLE), 0o644)
                set_up(self)
                completed = subprocess.run(
                    command, input=ANSWERS % 5,
                    cwd=self.folder, capture_output=True, timeout=120,
                    preexec_fn=harness.child_defaults)
                # Put back before "out" is looked at, which a user who is
                # not root could not do.
                os.chmod(self.path("out"), 0o755)
                run = harness.Run(self.folder, completed.returncode,
                                  completed.stdout, completed.stderr)
                self.assertNoTable(run, b"", message, EARLIER)
                self.assertEqual(
                    stat.S_IMODE(os.stat(self.path(OUTPUT)).st_mode),
                    0o644)


    def test_an_earlier_output_its_owner_may_not_read_is_replaced(self):
        command, user = self.unprivileged_command()
        for mode in (0o000, 0o200, 0o222):
            with self.subTest(mode=oct(mode)):
                self.lay_out(earlier=EARLIER)
                os.chmod(self.path("out"), 0o777)
                os.chown(self.path(OUTPUT), user, -1)
                os.chmod(self.path(OUTPUT), mode)
                completed = subprocess.run(
                    command, input=ANSWERS % 5, cwd=self.folder,
                    capture_output=True, timeout=120,
                    preexec_fn=harness.child_defaults)
                self.assertEqual(completed.stderr, b"")
                self.assertEqual(completed.returncode, 0)
                self.assertEqual(
                    stat.S_IMODE(os.stat(self.path(OUTPUT)).st_mode), mode)
                # Readable again, for this test's user too.
                os.chmod(self.path(OUTPUT), 0o644)
                run = harness.Run(self.folder, completed.returncode)
                self.assertEqual(run.output,
                                 harness.design_copy(harness.SAMPLE, 5))
                self.assertEqual(run.out_names, [TABLE])

    def test_a_table_changed_during_the_dialogue_is_not_spliced(self):
        def truncate(path):
            open(path, "wb").close()

        def append(path):
            with open(path, "ab") as f:
                f.write(b"  line appended later\n")

        def rewrite_in_place(path):
            # Same size, same file: only the times tell.
            with open(path, "r+b") as f:
                f.write(b"#")

        def replace_by_rename(path):
            with open(path + ".new", "wb") as f:
                f.write(BIG_TABLE)
            os.rename(path + ".new", path)

        for change in (truncate, append, rewrite_in_place, replace_by_rename):
            with self.subTest(change=change.__name__):
                self.lay_out(table=BIG_TABLE, earlier=EARLIER)
                child = subprocess.Popen(
                    [harness.BINARY], cwd=self.folder, stdin=subprocess.PIPE,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    preexec_fn=harness.child_defaults)
                child.stdin.write(b"25 5\n")
                child.stdin.flush()
                # The head is copied once the model path is asked for.
                shown = harness.read_until(child.stdout, P3)
                # A file's times move in steps of a few milliseconds: the
                # change must not fall in the step of the table's creation.
                time.sleep(0.05)
                change(self.path(TABLE))
                stdout, stderr = child.communicate(b"m c a b k f 2 2 2\n",
                                                   timeout=60)
                run = harness.Run(self.folder, child.returncode,
                                  shown + stdout, stderr)
                self.assertNoTable(
                    run, prompts_through(P11),
                    "poke_resource_table.json changed while add-entry was "
                    "running; no table was written", EARLIER)

    def test_closed_standard_streams_do_not_take_the_files_numbers(self):
        full = (prompts_through(P11) + P12, "")
        cases = [
            # With no console input the run ends at the first choice,
            # naming the first question.
            (0, 1, prompts_through(P9), "add-entry: the input ended before "
             "\"Put in the National Dex number\" was answered; no table was "
             "written\n"),
            (1, 0, b"", ""),
            (2, 0) + full,
        ]
        for fd, status, stdout, stderr in cases:
            with self.subTest(fd=fd):
                self.lay_out(earlier=EARLIER)

                def close_fd():
                    harness.child_defaults()
                    os.close(fd)
                run = self.run_with(ANSWERS % 5, preexec_fn=close_fd)
                self.assertEqual(run.status, status)
                self.assertEqual(run.stdout, stdout)
                self.assertEqual(run.stderr, stderr)
                # The table written holds no console text.
                self.assertEqual(run.output,
                                 EARLIER if status else harness.SAMPLE_SPLICED)
                self.assertEqual(run.out_names, [TABLE])

    def test_a_standard_output_that_fails_stops_the_run(self):
        self.lay_out(earlier=EARLIER)
        with open("/dev/full", "wb") as full:
            completed = subprocess.run(
                [harness.BINARY], input=ANSWERS % 5, stdout=full,
                stderr=subprocess.PIPE, cwd=self.folder, timeout=60,
                preexec_fn=harness.child_defaults)
        run = harness.Run(self.folder, completed.returncode, b"",
                          completed.stderr)
        self.assertNoTable(run, b"", "cannot write to standard output: No "
                           "space left on device; no table was written",
                           EARLIER)

    def test_running_out_of_memory_is_reported(self):
        if os.environ.get("ADD_ENTRY_SANITIZE") == "ON":
            self.skipTest("the sanitizers need far more address space")
        self.lay_out(earlier=EARLIER)
        limit = 256 << 20  # Less than a 100 MiB word needs while it grows.

        def limited():
            harness.child_defaults()
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        word = b"m" * (100 << 20)
        run = self.run_with(b"25 5 " + word + b" c a b k f 2 2 2",
                            preexec_fn=limited)
        # Where the memory runs out depends on the allocator; what must hold
        # is the one line and the earlier output.
        self.assertEqual(run.status, 1)
        self.assertNotIn(b"Done!", run.stdout)
        self.assertEqual(run.stderr,
                         "add-entry: out of memory; no table was written\n")
        self.assertEqual(run.output, EARLIER)
        self.assertEqual(run.out_names, [TABLE])


if __name__ == "__main__":
    main()
