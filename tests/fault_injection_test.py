#!/usr/bin/env python3
"""add-entry under strace: an error at every occurrence of every file-system
call it makes, and a signal at every occurrence of every system call.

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
  exception is SIGKILL at the rename, the one call between the new table's
  link to a hidden name and its rename over the output.
"""

import collections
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
    "lseek": ["EIO"],
    "pread64": ["EIO"],
    "linkat": ["EIO", "ENOSPC", "EDQUOT", "EEXIST", "ENOENT"],
    "rename": ["EIO", "ENOSPC", "EDQUOT", "EACCES"],
    "fallocate": ["EIO", "ENOSPC", "EDQUOT", "EFBIG", "EOPNOTSUPP"],
    "sync_file_range": ["EIO", "ENOSPC"],
}
SIGNALS = ["SIGKILL", "SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGPIPE"]
# Calls whose every failure the program must report: deleting the check of
# one of them would let a run end in status 0.
MUST_REPORT = {"fsync", "fchmod", "rename", "linkat"}
# Calls that are only hints: every failure of theirs must leave a whole run.
HINTS = {"fallocate", "sync_file_range"}
# Failures the program gets past: a restarted call, a name already taken,
# a file system without unnamed files or without splicing.
GOT_PAST = {"EINTR", "EEXIST", "EOPNOTSUPP", "EINVAL", "EMFILE"}
CALL = re.compile(r"^(\w+)\(")


def scratch_root():
    # Every run syncs its output: a folder in memory keeps that quick.
    return "/dev/shm" if os.path.isdir("/dev/shm") else None


def lay_out(folder):
    with open(os.path.join(folder, TABLE), "wb") as f:
        f.write(TABLE_BYTES)
    os.mkdir(os.path.join(folder, "out"))
    with open(os.path.join(folder, OUTPUT), "wb") as f:
        f.write(EARLIER)


def program_calls():
    """How often each system call happens in a normal run after the program
    starts, and how many of each came before, from the loader."""
    folder = tempfile.mkdtemp(prefix="add-entry-trace-", dir=scratch_root())
    try:
        lay_out(folder)
        trace = os.path.join(folder, "trace")
        subprocess.run(["strace", "-qq", "-o", trace, harness.BINARY],
                       input=ANSWERS, cwd=folder, check=True,
                       capture_output=True, preexec_fn=harness.child_defaults)
        before, during = collections.Counter(), collections.Counter()
        started = False
        with open(trace) as f:
            for line in f:
                match = CALL.match(line)
                if not match:
                    continue
                # The program's first call of its own checks fd 0.
                started = started or line.startswith("fcntl(0, F_GETFD")
                (during if started else before)[match.group(1)] += 1
        return before, during
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def run_case(case):
    """Runs one injected case; returns (case, status, None) when the rules
    held, else (case, status, what broke)."""
    name, when, fault = case
    folder = tempfile.mkdtemp(prefix="add-entry-fault-", dir=scratch_root())
    try:
        lay_out(folder)
        kind = "signal" if fault.startswith("SIG") else "error"
        run = subprocess.run(
            ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + name,
             "-e", "inject=%s:%s=%s:when=%d" % (name, kind, fault, when),
             harness.BINARY],
            input=ANSWERS, cwd=folder, capture_output=True, timeout=60,
            preexec_fn=harness.child_defaults)
        return case, run.returncode, broken_rule(folder, run, name, fault)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def broken_rule(folder, run, name, fault):
    with open(os.path.join(folder, TABLE), "rb") as f:
        if f.read() != TABLE_BYTES:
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
        if output != NEW_TABLE:
            return "status 0 without the new table"
        if run.stdout != prompts_through(P11) + P12 or stderr:
            return "status 0 without Done! alone, or with stderr"
    elif status == 1:
        if not stderr.startswith("add-entry: ") or stderr.count("\n") != 1:
            return "status 1 without one add-entry: line: " + stderr
        if b"Done!" in run.stdout:
            return "status 1 with Done!"
        in_place = "the new table is in" in stderr
        if output != (NEW_TABLE if in_place else EARLIER):
            return "status 1 and the output is neither kept nor said new"
    elif status < 0:
        if output not in (EARLIER, NEW_TABLE):
            return "a signal left a partial output"
    else:
        return "status %d: %s" % (status, stderr)
    leftover = [n for n in names if n != TABLE]
    if leftover and not (fault == "SIGKILL" and name == "rename"):
        return "left in out: %s" % leftover
    return None


class FaultInjectionTest(unittest.TestCase):
    def test_every_fault_keeps_the_rules(self):
        before, during = program_calls()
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
            results = pool.map(run_case, cases, chunksize=4)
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
