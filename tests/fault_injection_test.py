#!/usr/bin/env python3
"""add-entry under strace: an error at every occurrence of every file-system
call it makes, and a signal at every occurrence of every system call; the
same at every call of the writeback thread; and the order of the calls that
make the new table durable.

Usage: fault_injection_test.py PATH_TO_ADD_ENTRY

A normal run is traced first, on a table of a few MiB so that the copy takes
several blocks; its calls after the program's start (the dynamic loader's
are left alone) are the places to inject at. In every case the rules of a
run must hold:
- status 0: exactly the new table, "Done!" and an empty stderr;
- status 1: one "add-entry:" line and no "Done!", with the earlier output
  byte for byte, or else a line saying the new table is in place, and the
  new table;
- ended by a signal: the earlier output or exactly the new table;
- and always: the table unchanged, and nothing else in "out". The one
  exception is SIGKILL at the calls between the new table's link to a
  hidden name and its rename over the output, the rename included (the
  next run removes what they leave).

The writeback thread runs for a table of 8 MiB or more. Its calls are
found in a trace of every thread (strace -f); strace counts a call's
occurrences over all threads, which is still one thread's call, since
the copying thread stops making those calls once the thread has started.
A signal at one of them is sent to the process, as kill sends it, while
strace holds the thread at the call's entry.
"""

import collections
import errno
import functools
import multiprocessing
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import harness
from harness import (HEADER, OLD_ENTRY, FOOTER, OUTPUT, P11, P12, PLAIN_ENTRY,
                     TABLE, prompts_through)

ANSWERS = b"25 5 m c a b k f 2 2 2\n"
# About 3 MiB: the copy takes several blocks, and several writeback steps.
TABLE_BYTES = HEADER + OLD_ENTRY * 12000 + FOOTER
NEW_TABLE = HEADER + PLAIN_ENTRY + OLD_ENTRY * 12000 + FOOTER
EARLIER = b"an earlier output\n"

# The file-system calls, and the errors each can really return. EINTR is
# tried where the program restarts the call.
ERRORS = {
    "openat": ["EACCES", "ENOENT", "EIO", "ENOSPC", "EDQUOT", "EOPNOTSUPP"],
    "access": ["ENOENT"],
    "read": ["EIO", "EINTR"],
    "write": ["EIO", "ENOSPC", "EDQUOT", "EINTR"],
    "newfstatat": ["EIO", "EACCES", "ENOENT"],
    "fchmod": ["EIO", "EPERM"],
    "fsync": ["EIO", "ENOSPC", "EDQUOT"],
    "close": ["EIO"],
    "pipe2": ["EMFILE"],
    "splice": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EINVAL"],
    "copy_file_range": ["EIO", "ENOSPC", "EDQUOT", "EINTR", "EXDEV",
                        "EINVAL", "EOPNOTSUPP"],
    "lseek": ["EIO"],
    "pread64": ["EIO"],
    "linkat": ["EIO", "ENOSPC", "EDQUOT", "EEXIST", "ENOENT"],
    "rename": ["EIO", "ENOSPC", "EDQUOT", "EACCES"],
    "fallocate": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EOPNOTSUPP"],
    "sync_file_range": ["EIO", "ENOSPC"],
    "flock": ["ENOLCK", "EINTR"],
    "fcntl": ["EACCES", "EINVAL"],
}
SIGNALS = ["SIGKILL", "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE"]
# Every signal whose default action ends a process, SIGKILL aside, by the
# names strace takes: the first and last real-time signals that the C
# library leaves to programs are its 34 and 64. SIGXFSZ is ignored.
ENDING_SIGNALS = [
    "SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS",
    "SIGFPE", "SIGUSR1", "SIGSEGV", "SIGUSR2", "SIGPIPE", "SIGALRM",
    "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF",
    "SIGIO", "SIGPWR", "SIGSYS", "SIGRT_2", "SIGRT_32"]
# Calls whose every failure the program must report: deleting the check of
# one of them would let a run end in status 0. sync_file_range reports the
# disk's write errors, which a later fsync no longer does.
MUST_REPORT = {"fsync", "fchmod", "rename", "linkat", "sync_file_range"}
# Calls that are only hints: every failure of theirs must leave a whole run.
# A copy in the kernel that fails is made through the program's buffer.
HINTS = {"fallocate", "fadvise64", "fcntl", "copy_file_range"}
# The writeback thread's calls that concern the output, and their errors.
THREAD_ERRORS = {"sync_file_range": ["EIO", "ENOSPC", "EDQUOT"],
                 "fadvise64": ["EIO", "EINVAL"]}
SYSCALL_NUMBERS = {"sync_file_range": 277, "fadvise64": 221}  # x86_64
# More than 8 MiB, for the writeback thread.
BIG_TABLE = HEADER + OLD_ENTRY * 100000 + FOOTER
BIG_NEW_TABLE = HEADER + PLAIN_ENTRY + OLD_ENTRY * 100000 + FOOTER
# Failures the program gets past: a restarted call, a name already taken,
# a file system without unnamed files or without splicing.
GOT_PAST = {"EINTR", "EEXIST", "EOPNOTSUPP", "EINVAL", "EMFILE"}
CALL = re.compile(r"^(\w+)\(")
# The helper that aims a fault at the threads other than the first.
THREAD_FAULT = os.environ.get("THREAD_FAULT")


def scratch_root():
    # Every run syncs its output: a folder in memory keeps that quick.
    return "/dev/shm" if os.access("/dev/shm", os.W_OK | os.X_OK) else None


def lay_out(folder, table=TABLE_BYTES):
    with open(os.path.join(folder, TABLE), "wb") as f:
        f.write(table)
    os.mkdir(os.path.join(folder, "out"))
    with open(os.path.join(folder, OUTPUT), "wb") as f:
        f.write(EARLIER)


def program_calls():
    """How often each system call happens in a normal run after the program
    starts, and how many of each came before, from the loader; and, as
    (name, occurrence) pairs, the calls after the new table's link to a
    hidden name up to its rename over the output."""
    folder = tempfile.mkdtemp(prefix="add-entry-trace-", dir=scratch_root())
    try:
        lay_out(folder)
        trace = os.path.join(folder, "trace")
        subprocess.run(["strace", "-qq", "-o", trace, harness.BINARY],
                       input=ANSWERS, cwd=folder, check=True,
                       capture_output=True, preexec_fn=harness.child_defaults)
        before, during = collections.Counter(), collections.Counter()
        started = linked = False
        named = set()
        with open(trace) as f:
            for line in f:
                match = CALL.match(line)
                if not match:
                    continue
                name = match.group(1)
                # The program's first call of its own checks fd 0.
                started = started or line.startswith("fcntl(0, F_GETFD")
                (during if started else before)[name] += 1
                if linked:
                    named.add((name, before[name] + during[name]))
                linked = (linked or name == "linkat") and not (
                    name == "rename" and '"./out/%s"' % TABLE in line)
        return before, during, named
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_case(case, answers=ANSWERS, new_table=NEW_TABLE, threads=False,
             named=frozenset()):
    """Runs one injected case, in every thread if `threads`; returns (case,
    status, None) when the rules held, else (case, status, what broke).
    `named` holds the calls at which the new table has a hidden name."""
    name, when, fault = case
    folder = tempfile.mkdtemp(prefix="add-entry-fault-", dir=scratch_root())
    try:
        lay_out(folder)
        kind = "signal" if fault.startswith("SIG") else "error"
        run = subprocess.run(
            ["strace"] + (["-f"] if threads else []) +
            ["-qq", "-o", "/dev/null", "-e", "trace=" + name,
             "-e", "inject=%s:%s=%s:when=%d" % (name, kind, fault, when),
             harness.BINARY],
            input=answers, cwd=folder, capture_output=True, timeout=60,
            preexec_fn=harness.child_defaults)
        return case, run.returncode, broken_rule(
            folder, run, name, fault, new_table=new_table,
            named=(name, when) in named)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def broken_rule(folder, run, name, fault, table=TABLE_BYTES,
                new_table=NEW_TABLE, named=False):
    with open(os.path.join(folder, TABLE), "rb") as f:
        if f.read() != table:
            return "the table changed"
    names = sorted(os.listdir(os.path.join(folder, "out")))
    with open(os.path.join(folder, OUTPUT), "rb") as f:
        output = f.read()
    stderr = run.stderr.decode(errors="replace")
    # strace reports a signal death as the tracee's own status.
    status = run.returncode
    if status > 128 and status - 128 in signal.Signals._value2member_map_:
        status = -(status - 128)
    if status == 0:
        if output != new_table:
            return "status 0 without the new table"
        # The line check reads the table with pread: one that fails leaves
        # the answer unchecked, which is said, and the copy goes on.
        unchecked = (name == "pread64" and re.fullmatch(
            r"add-entry: warning: cannot read %s: [^\n]*, so where the new "
            r"entry goes was not checked\n" % re.escape(TABLE), stderr))
        if run.stdout != prompts_through(P11) + P12 or (stderr and
                                                        not unchecked):
            return "status 0 without Done! alone, or with stderr"
    elif status == 1:
        if not stderr.startswith("add-entry: ") or stderr.count("\n") != 1:
            return "status 1 without one add-entry: line: " + stderr
        if b"Done!" in run.stdout:
            return "status 1 with Done!"
        in_place = "the new table is in" in stderr
        if output != (new_table if in_place else EARLIER):
            return "status 1 and the output is neither kept nor said new"
        if (name == "newfstatat" and fault != "ENOENT"
                and "changed while" in stderr):
            return "a failed stat was reported as a change"
    elif status < 0:
        if output not in (EARLIER, new_table):
            return "a signal left a partial output"
    else:
        return "status %d: %s" % (status, stderr)
    leftover = [n for n in names if n != TABLE]
    if leftover and not (fault == "SIGKILL" and named):
        return "left in out: %s" % leftover
    return None


def traced_run(folder, table, trace):
    """A normal run, every thread traced, with the fds' paths."""
    lay_out(folder, table)
    subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace,
                    harness.BINARY], input=ANSWERS, cwd=folder, check=True,
                   capture_output=True, preexec_fn=harness.child_defaults)
    with open(trace) as f:
        return [line.split(None, 1) for line in f if line[0].isdigit()]


def thread_calls():
    """The writeback thread's calls in a normal run on BIG_TABLE: for each
    name in THREAD_ERRORS, the occurrences among the calls of that name by
    the threads other than the first, counted together, that are the
    writeback thread's."""
    folder = tempfile.mkdtemp(prefix="add-entry-trace-", dir=scratch_root())
    try:
        calls = traced_run(folder, BIG_TABLE, os.path.join(folder, "trace"))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    main = calls[0][0]
    waits = [tid for tid, call in calls
             if call.startswith("sync_file_range(") and "WAIT_AFTER" in call]
    counts, found = collections.Counter(), []
    for tid, call in calls:
        match = CALL.match(call)
        if match and match.group(1) in THREAD_ERRORS and tid != main:
            counts[match.group(1)] += 1
            if tid == waits[0]:
                found.append((match.group(1), counts[match.group(1)]))
    return found


def run_thread_case(case):
    """Runs one case at a call of the writeback thread: an error, or a
    signal sent to the process while the thread waits at the call."""
    name, when, fault = case
    folder = tempfile.mkdtemp(prefix="add-entry-fault-", dir=scratch_root())
    try:
        lay_out(folder, BIG_TABLE)
        action = ("signal=%d" % getattr(signal, fault)
                  if fault.startswith("SIG")
                  else "error=%d" % getattr(errno, fault))
        report = os.path.join(folder, "made")
        run = subprocess.run(
            [THREAD_FAULT, str(SYSCALL_NUMBERS[name]), str(when), action,
             harness.BINARY], input=ANSWERS, cwd=folder, capture_output=True,
            timeout=60, preexec_fn=harness.child_defaults,
            env=dict(os.environ, THREAD_FAULT_REPORT=report))
        if not os.path.exists(report):
            return case, None, None  # The thread made fewer calls this time.
        os.remove(report)
        return case, run.returncode, broken_rule(
            folder, run, name, fault, BIG_TABLE, BIG_NEW_TABLE)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


class FaultInjectionTest(unittest.TestCase):
    def test_the_new_table_is_durable_before_it_is_named(self):
        folder = tempfile.mkdtemp(prefix="add-entry-trace-", dir=scratch_root())
        self.addCleanup(shutil.rmtree, folder, True)
        calls = traced_run(folder, TABLE_BYTES, os.path.join(folder, "trace"))
        # The new file's fd shows as out/#INODE (deleted), or by its name.
        new_file = re.compile(r"/out/(#\d+>\(deleted\)|\.)")
        data = syncs = names = folder_syncs = None
        for index, (_, call) in enumerate(calls):
            name, _, args = call.partition("(")
            fds = args.split(", ")
            if name in ("write", "pwrite64", "splice", "copy_file_range"):
                # splice(TABLE, NULL, PIPE...) reads; the second fd writes.
                if new_file.search(fds[2] if name in ("splice",
                                                      "copy_file_range")
                                   else fds[0]):
                    data = index
            elif name == "fsync" and new_file.search(fds[0]):
                syncs = index
            elif name == "rename" and fds[1].startswith(
                    '"./out/poke_resource_table.json"'):
                names = index
            # A call another thread's call cuts into shows as unfinished.
            elif name == "fsync" and re.match(r"\d+</.*/out>(\)| <unf)",
                                              fds[0]):
                folder_syncs = index
        order = [data, syncs, names, folder_syncs]
        self.assertNotIn(None, order, "data, fsync, rename, fsync of out")
        self.assertEqual(order, sorted(order),
                         "data, then fsync, then rename, then fsync of out")

    def test_every_ending_signal_once_the_new_table_is_named(self):
        # The signal comes as the hidden name is made: the run may end by
        # it, but leaves nothing in "out" but the earlier or the new table.
        cases = [("linkat", 1, sig) for sig in ENDING_SIGNALS]
        with multiprocessing.Pool(os.cpu_count()) as pool:
            results = pool.map(run_case, cases)
        broken = ["%s: status %d, %s" % (sig, status, why)
                  for (_, _, sig), status, why in results if why is not None]
        self.assertEqual(broken, [])

    def test_a_copy_in_the_kernel_that_fails_is_made_through_the_buffer(self):
        # An answer in the middle: the head's blocks are copied in the
        # kernel, a few dozen calls, on the thread that copies the head
        # beside the line check.
        n = 6 + 10 * 6000 - 1
        answers = b"25 %d m c a b k f 2 2 2\n" % n
        new_table = harness.design_copy(TABLE_BYTES, n)
        for when in (1, 2, 12):
            for fault in ERRORS["copy_file_range"]:
                _, status, why = run_case(("copy_file_range", when, fault),
                                          answers, new_table, threads=True)
                with self.subTest(when=when, fault=fault):
                    self.assertIsNone(why)
                    self.assertEqual(status, 0)

    @unittest.skipIf(THREAD_FAULT is None, "needs THREAD_FAULT, the helper")
    def test_every_fault_of_the_writeback_thread_keeps_the_rules(self):
        calls = thread_calls()
        self.assertTrue(any(name == "sync_file_range" for name, _ in calls))
        cases = [(name, when, fault) for name, when in calls
                 for fault in THREAD_ERRORS[name] + SIGNALS]
        with multiprocessing.Pool(os.cpu_count()) as pool:
            results = pool.map(run_thread_case, cases)
        broken, tried = [], collections.Counter()
        for (name, when, fault), status, why in results:
            if status is None:
                tried["not reached"] += 1
                continue
            kind = "signals" if fault.startswith("SIG") else "errors"
            if why is None and kind == "errors":
                if name in MUST_REPORT and status == 0:
                    why = "a failed %s was not reported" % name
                if name in HINTS and status != 0:
                    why = "a failed %s ended the run" % name
            tried[kind] += 1
            if why is not None:
                broken.append("%s #%d %s: %s" % (name, when, fault, why))
        print("writeback thread: %d calls; errors: %d tried, signals: %d "
              "tried, %d not reached; %d broke" % (
                  len(calls), tried["errors"], tried["signals"],
                  tried["not reached"], len(broken)), file=sys.stderr)
        self.assertEqual(broken, [])
        self.assertGreater(tried["errors"] + tried["signals"], len(cases) / 2)


    def test_every_fault_keeps_the_rules(self):
        before, during, named = program_calls()
        cases = []
        for name, errors in ERRORS.items():
            for when in range(before[name] + 1,
                              before[name] + during[name] + 1):
                cases += [(name, when, error) for error in errors]
        for name, count in during.items():
            for when in range(before[name] + 1, before[name] + count + 1):
                cases += [(name, when, sig) for sig in SIGNALS]
        self.assertGreater(len(cases), 300)

        with multiprocessing.Pool(os.cpu_count()) as pool:
            results = pool.map(
                functools.partial(run_case, named=named), cases, chunksize=4)
        tried, held = collections.Counter(), collections.Counter()
        outcomes = collections.defaultdict(collections.Counter)
        broken = []
        for (name, when, fault), status, why in results:
            kind = "signals" if fault.startswith("SIG") else "errors"
            if (why is None and kind == "errors" and name in MUST_REPORT
                    and fault not in GOT_PAST and status == 0):
                why = "a failed %s was not reported" % name
            if (why is None and kind == "errors" and name in HINTS
                    and status != 0):
                why = "a failed %s ended the run" % name
            tried[kind] += 1
            outcomes[name, kind]["status %d" % status] += 1
            if why is None:
                held[kind] += 1
            else:
                broken.append("%s #%d %s: %s" % (name, when, fault, why))
        for kind in sorted(tried):
            print("%s: %d tried, %d held" % (kind, tried[kind], held[kind]),
                  file=sys.stderr)
        for (name, kind), counts in sorted(outcomes.items()):
            print("  %-10s %-7s %s" % (name, kind, ", ".join(
                "%s: %d" % item for item in sorted(counts.items()))),
                file=sys.stderr)
        self.assertEqual(broken, [])


if __name__ == "__main__":
    harness.main()
