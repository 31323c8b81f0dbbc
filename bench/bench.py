#!/usr/bin/env python3
"""Times add-entry and entry-lines beside a durable copy of the table.

Usage: bench.py ADD_ENTRY ENTRY_LINES SCRATCH_FOLDER [--big-mb MB]
                [--rounds N]

For a 2 MB table, a large one (400 MB unless --big-mb says otherwise) and a
2 MB table with three 16 MB lines, generated in SCRATCH_FOLDER, each round
runs, in a new random order:
- add-entry with the entry at the start, in the middle and at the end;
- cp+sync: `cp TABLE copy` over an existing copy, then `sync copy`, the
  least a durable copy of the table costs;
- sed: `sed 'Nr entry.txt' TABLE > sed.json`, the usual one-liner for the
  same splice, timed alone and with the `sync` that makes it durable;
- add-entry and cp+sync again, each with no earlier output;
- entry-lines reading the table.
Before each run the page cache is synced, untimed, and the disk left to go
idle (its counters in /sys/dev/block/DEVICE/stat unchanged). Every command is
timed with the sync that makes its output durable; add-entry syncs its own.
Each cell gives min, median and max; each ratio is taken within a round, and
the median and 90th percentile of those are shown.

Then the reader alone: entry-lines and `wc -l` on tables of 2 MB, 50 MB and
the large size, cached, each pinned to one core, in random order each
round; wall time and CPU time (user + system) side by side, and the peak
memory of entry-lines on 50 MB of one-line entries. Then
entry-lines on the large table, on one core and on every core, with a
spinning process on every CPU. Last, both
programs on the 2 MB table with and without the read lease on it (as root
and as nobody).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = "poke_resource_table.json"
ANSWERS = "25 %d m c a b k f 2 2 2\n"
# The entry those answers give, for sed to insert.
ENTRY = """    {
      Metadata: {
        Species: 25
      },
      ModelPath: "bin/pokemon/m",
      ConfigPath: "bin/pokemon/c",
      ArchivePath: "bin/archive/pokemon/a",
      Animations: [
        {
          Name: "battle",
          Path: "bin/pokemon/b"
        },
        {
          Name: "camp",
          Path: "bin/pokemon/k"
        },
        {
          Name: "field",
          Path: "bin/pokemon/f"
        }
      ]
    },
"""


def table_folder(scratch, name, size_mb, long_lines=0, one_line=False):
    """A folder with a generated table, an empty "out" and entry.txt; and
    the table's number of lines."""
    folder = os.path.join(scratch, name)
    table = os.path.join(folder, TABLE)
    if not os.path.exists(table):
        os.makedirs(os.path.join(folder, "out"), exist_ok=True)
        command = [sys.executable, os.path.join(HERE, "generate_table.py"),
                   table, str(size_mb)]
        if long_lines:
            command += ["--long-lines", str(long_lines)]
        if one_line:
            command.append("--one-line")
        subprocess.run(command, check=True)
    with open(os.path.join(folder, "entry.txt"), "w") as f:
        f.write(ENTRY)
    with open(table, "rb") as f:
        lines = sum(block.count(b"\n")
                    for block in iter(lambda: f.read(1 << 20), b""))
    return folder, lines


def middle_answer(folder, lines):
    """The answer that puts the entry after the first entry that ends in the
    second half of the table: add-entry refuses one that would break it."""
    with open(os.path.join(folder, TABLE), "rb") as f:
        for number, line in enumerate(f, 1):
            if number >= lines // 2 and line == b"    },\n":
                return number - 1
    sys.exit("no entry ends in the second half of " + folder)


class Disk:
    """The counters of the disk that holds a folder, to wait until it is
    idle."""

    def __init__(self, folder):
        device = os.stat(folder).st_dev
        self.stat = "/sys/dev/block/%d:%d/stat" % (os.major(device),
                                                    os.minor(device))
        if not os.path.exists(self.stat):
            self.stat = None

    def counters(self):
        with open(self.stat) as f:
            return f.read()

    def settle(self):
        subprocess.run(["sync"], check=True)
        if self.stat is None:
            return
        deadline = time.monotonic() + 10
        last = self.counters()
        while time.monotonic() < deadline:
            time.sleep(0.05)
            now = self.counters()
            if now == last:
                return
            last = now


def timed(steps):
    """Runs the steps, each a (command, stdin, stdout, cwd) tuple, one after
    the other; returns the seconds they took together."""
    start = time.perf_counter()
    for command, stdin, stdout, cwd in steps:
        subprocess.run(command, stdin=stdin, stdout=stdout, cwd=cwd,
                       check=True)
    return time.perf_counter() - start


def run_case(case, folder, binaries):
    """Lays out and times one case; returns its seconds."""
    command, n, earlier = case
    table = os.path.join(folder, TABLE)
    output = os.path.join(folder, "out", TABLE)
    copy = os.path.join(folder, "copy.json")
    if command == "add-entry":
        if earlier and not os.path.exists(output):
            shutil.copyfile(table, output)
        if not earlier and os.path.exists(output):
            os.remove(output)
        with open(os.path.join(folder, "answers.txt"), "w") as f:
            f.write(ANSWERS % n)
    elif command == "cp+sync":
        if earlier and not os.path.exists(copy):
            shutil.copyfile(table, copy)
        if not earlier and os.path.exists(copy):
            os.remove(copy)
    binaries.disk.settle()
    devnull = subprocess.DEVNULL
    if command == "add-entry":
        with open(os.path.join(folder, "answers.txt"), "rb") as answers:
            return timed([([binaries.add_entry], answers, devnull, folder)])
    if command == "cp+sync":
        return timed([(["cp", table, copy], None, devnull, folder),
                      (["sync", copy], None, devnull, folder)])
    if command == "entry-lines":
        return timed([([binaries.entry_lines, table], None, devnull, folder)])
    sed = os.path.join(folder, "sed.json")
    with open(sed, "wb") as out:
        steps = [(["sed", "%dr entry.txt" % (n + 1), table], None, out,
                  folder)]
        if command == "sed+sync":
            steps.append((["sync", sed], None, devnull, folder))
        return timed(steps)


class Binaries:
    def __init__(self, add_entry, entry_lines, disk):
        self.add_entry = add_entry
        self.entry_lines = entry_lines
        self.disk = disk


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def peak_kib(command, stdin, folder):
    with open(stdin, "rb") if stdin else open(os.devnull, "rb") as f:
        result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command,
                                stdin=f, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, cwd=folder, text=True,
                                check=True)
    return int(result.stderr.strip().splitlines()[-1])


def bench_table(label, folder, lines, binaries, rounds):
    middle = middle_answer(folder, lines)
    positions = [("start", 5), ("middle", middle), ("end", lines - 3)]
    cases = [(command, n, True)
             for command in ("add-entry", "cp+sync", "sed", "sed+sync")
             for _, n in positions]
    cases += [(command, n, False) for command in ("add-entry", "cp+sync")
              for _, n in positions]
    cases.append(("entry-lines", 0, True))
    # sed's output must be what add-entry writes: the same splice.
    for _, n in positions:
        run_case(("add-entry", n, True), folder, binaries)
        run_case(("sed", n, True), folder, binaries)
        if not same_file(os.path.join(folder, "sed.json"),
                         os.path.join(folder, "out", TABLE)):
            sys.exit("add-entry and sed disagree in " + folder)
    times = {case: [] for case in cases}
    for _ in range(rounds):
        random.shuffle(cases)
        for case in cases:
            times[case].append(run_case(case, folder, binaries))

    def cell(values):
        return "%7.1f %7.1f %7.1f" % tuple(
            v * 1e3 for v in (min(values), statistics.median(values),
                              max(values)))

    def ratios(a, b):
        per_round = [x / y for x, y in zip(times[a], times[b])]
        return statistics.median(per_round), percentile(per_round, 0.9)

    print("\n%s (%d lines), ms as min median max:" % (label, lines))
    print("  %-6s %-23s %-23s %-23s %-23s %s" % (
        "entry", "add-entry", "cp+sync", "sed", "sed+sync",
        "add-entry / cp+sync: median p90"))
    summary = {}
    for where, n in positions:
        a, c = ("add-entry", n, True), ("cp+sync", n, True)
        median, p90 = ratios(a, c)
        summary[where] = (median, p90)
        print("  %-6s %s %s %s %s   %.2f %.2f" % (
            where, cell(times[a]), cell(times[c]),
            cell(times["sed", n, True]), cell(times["sed+sync", n, True]),
            median, p90))
    print("  no earlier output:")
    for where, n in positions:
        a, c = ("add-entry", n, False), ("cp+sync", n, False)
        median, p90 = ratios(a, c)
        print("  %-6s %s %s %47s   %.2f %.2f" % (
            where, cell(times[a]), cell(times[c]), "", median, p90))
    e = ("entry-lines", 0, True)
    # entry-lines is set against the cp+sync of the middle position's round.
    per_round = [x / y for x, y in zip(times[e],
                                       times["cp+sync", middle, True])]
    print("  entry-lines %s   / cp+sync: median %.2f p90 %.2f" % (
        cell(times[e]), statistics.median(per_round),
        percentile(per_round, 0.9)))
    with open(os.path.join(folder, "answers.txt"), "w") as f:
        f.write(ANSWERS % middle)
    print("  peak resident memory: add-entry %d KiB, entry-lines %d KiB" % (
        peak_kib([binaries.add_entry], os.path.join(folder, "answers.txt"),
                 folder),
        peak_kib([binaries.entry_lines], None, folder)))
    return summary


def warm(path):
    """Reads the file through, untimed, so that a timed read of it finds it
    in the page cache: on some machines the cache is emptied now and then
    by something else, which turned a cached read into a read of the disk
    in some rounds."""
    with open(path, "rb") as f:
        while f.read(1 << 20):
            pass


def cpu_timed(command, one_core=True):
    """Runs `command`, on one core unless told otherwise, with its output
    thrown away; returns its wall and CPU seconds."""
    core = sorted(os.sched_getaffinity(0))[0]
    pin = (lambda: os.sched_setaffinity(0, {core})) if one_core else None
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL,
                             preexec_fn=pin)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("%s failed" % command)
    return wall, usage.ru_utime + usage.ru_stime


def bench_reader(label, folder, entry_lines, rounds):
    """entry-lines beside wc -l on the cached table, each on one core, and
    entry-lines again on every core it may use; returns the median ratios
    of wall and CPU time on one core, and of wall time on every core."""
    table = os.path.join(folder, TABLE)
    commands = {"entry-lines": [entry_lines, table], "wc -l": ["wc", "-l",
                                                               table],
                "entry-lines, all cores": [entry_lines, table]}
    times = {name: [] for name in commands}
    for name in commands:  # Warms the cache.
        cpu_timed(commands[name])
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            warm(table)
            times[name].append(cpu_timed(commands[name],
                                         one_core="all" not in name))

    def median(name, which):
        return statistics.median(t[which] for t in times[name])

    def ratio(which):
        return statistics.median(e[which] / w[which] for e, w in
                                 zip(times["entry-lines"], times["wc -l"]))

    parallel = statistics.median(
        e[0] / w[0] for e, w in zip(times["entry-lines, all cores"],
                                    times["wc -l"]))
    print("  %-8s entry-lines wall %7.1f cpu %7.1f   wc -l wall %6.1f "
          "cpu %6.1f   ratio wall %.2f cpu %.2f   all cores: wall %7.1f "
          "cpu %7.1f ratio wall %.2f" % (
              label, median("entry-lines", 0) * 1e3,
              median("entry-lines", 1) * 1e3, median("wc -l", 0) * 1e3,
              median("wc -l", 1) * 1e3, ratio(0), ratio(1),
              median("entry-lines, all cores", 0) * 1e3,
              median("entry-lines, all cores", 1) * 1e3, parallel))
    return ratio(0), ratio(1), parallel


def bench_busy(folder, entry_lines, rounds):
    """entry-lines on the cached table while a spinning process runs on
    every CPU: wall and CPU ms on one core and on every core, as medians,
    and the CPU of every core over that of one, as the median of the
    per-round ratios."""
    table = os.path.join(folder, TABLE)
    spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
                for _ in range(os.cpu_count())]
    times = {"one core": [], "all cores": []}
    try:
        time.sleep(0.5)
        for _ in range(rounds):
            for name in random.sample(list(times), len(times)):
                warm(table)
                times[name].append(cpu_timed([entry_lines, table],
                                             one_core=name == "one core"))
    finally:
        for spinner in spinners:
            spinner.kill()
            spinner.wait()
    for name, values in times.items():
        print("  %-9s wall %7.1f cpu %7.1f" % (
            name, statistics.median(v[0] for v in values) * 1e3,
            statistics.median(v[1] for v in values) * 1e3))
    ratio = statistics.median(a[1] / b[1] for a, b in
                              zip(times["all cores"], times["one core"]))
    print("  cpu, all cores / one core: %.2f" % ratio)
    return ratio


def bench_lease(folder, binaries, rounds):
    """Both programs on the cached 2 MB table with the read lease on it
    (as root, who may take one) and without (as nobody, who may not, on a
    copy of the table in a folder nobody may write); wall ms as medians."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        print("  skipped: needs root and setpriv")
        return
    shared = os.path.join(folder, "lease")
    shutil.rmtree(shared, ignore_errors=True)
    os.makedirs(os.path.join(shared, "out"))
    shutil.copy(os.path.join(folder, TABLE), shared)
    for path in (shared, os.path.join(shared, "out")):
        os.chmod(path, 0o777)
    os.chmod(os.path.join(shared, TABLE), 0o644)
    # Both through setpriv, so that only the user differs.
    root = [setpriv, "--reuid=0", "--regid=0", "--clear-groups"]
    nobody = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
    answer = ANSWERS % 5
    commands = {}
    for who, prefix in (("lease", root), ("no lease", nobody)):
        commands["entry-lines, " + who] = (prefix + [binaries.entry_lines,
                                                     TABLE], None)
        commands["add-entry, " + who] = (prefix + [binaries.add_entry],
                                         answer)
    times = {name: [] for name in commands}
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            command, stdin = commands[name]
            warm(os.path.join(shared, TABLE))
            start = time.perf_counter()
            subprocess.run(command, cwd=shared, input=stdin, text=True,
                           stdout=subprocess.DEVNULL, check=True)
            times[name].append(time.perf_counter() - start)
    for program in ("entry-lines", "add-entry"):
        with_lease = times[program + ", lease"]
        without = times[program + ", no lease"]
        print("  %-12s lease %6.1f   no lease %6.1f   ratio %.2f" % (
            program, statistics.median(with_lease) * 1e3,
            statistics.median(without) * 1e3,
            statistics.median(a / b for a, b in zip(with_lease, without))))
    shutil.rmtree(shared, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("add_entry")
    parser.add_argument("entry_lines")
    parser.add_argument("scratch")
    parser.add_argument("--big-mb", type=float, default=400)
    parser.add_argument("--rounds", type=int, default=11)
    args = parser.parse_args()
    for tool in ("/usr/bin/time", "sed", "cmp", "cp", "sync"):
        if shutil.which(tool) is None:
            sys.exit("bench needs %s" % tool)
    scratch = os.path.abspath(args.scratch)
    os.makedirs(scratch, exist_ok=True)
    disk = Disk(scratch)
    binaries = Binaries(os.path.abspath(args.add_entry),
                        os.path.abspath(args.entry_lines), disk)
    print("cores: %d; disk counters: %s; %d rounds" % (
        os.cpu_count(), disk.stat or "none (no idle wait)", args.rounds))

    big = "%g MB" % args.big_mb
    tables = [("2 MB", "table-2mb", 2, 0),
              (big, "table-%gmb" % args.big_mb, args.big_mb, 0),
              ("2 MB + three 16 MB lines", "table-long-lines", 2, 16)]
    results = {}
    for label, name, size, long_lines in tables:
        folder, lines = table_folder(scratch, name, size, long_lines)
        results[label] = bench_table(label, folder, lines, binaries,
                                     args.rounds)

    print("\nthe reader beside wc -l, cached, ms as medians (one core, then "
          "all cores):")
    readers = {}
    for label, name, size in (("2 MB", "table-2mb", 2),
                              ("50 MB", "table-50mb", 50),
                              (big, "table-%gmb" % args.big_mb, args.big_mb)):
        folder, _ = table_folder(scratch, name, size)
        readers[label] = bench_reader(label, folder,
                                      binaries.entry_lines, args.rounds)

    folder, _ = table_folder(scratch, "table-50mb-one-line", 50,
                             one_line=True)
    print("  50 MB of one-line entries: entry-lines peak resident memory "
          "%d KiB (the most of 3 runs)" % max(
              peak_kib([binaries.entry_lines, os.path.join(folder, TABLE)],
                       None, folder) for _ in range(3)))

    print("\nthe reader with every CPU busy, %s cached, ms as medians:" % big)
    busy = bench_busy(table_folder(scratch, "table-%gmb" % args.big_mb,
                                   args.big_mb)[0],
                      binaries.entry_lines, max(3, args.rounds // 2))

    print("\nthe table's read lease, 2 MB cached, wall ms as medians:")
    bench_lease(table_folder(scratch, "table-2mb", 2)[0], binaries,
                args.rounds)

    print("\ngoals (add-entry / cp+sync, output present):")
    checks = []
    for label, goals in (("2 MB", {"start": 0.8, "middle": 0.85,
                                   "end": 0.9}),
                         (big, {"start": 0.6, "middle": 0.7, "end": 0.7})):
        for where, goal in goals.items():
            checks.append(("median at the %s of %s <= %.2f" % (where, label,
                                                              goal),
                           results[label][where][0] <= goal))
    checks.append(("90th percentile at the end of %s <= 1.2" % big,
                   results[big]["end"][1] <= 1.2))
    # The wall time on every core against wc -l; the CPU time on one core.
    wall_goals = {"2 MB": 2.0, "50 MB": 1.5}
    cpu_goals = {"2 MB": 2.5}
    for label, (_, cpu, wall) in readers.items():
        goal = wall_goals.get(label, 1.0)
        checks.append(("entry-lines / wc -l at %s: wall <= %.1f" % (label,
                                                                    goal),
                       wall <= goal))
        goal = cpu_goals.get(label, 4.0)
        checks.append(("entry-lines / wc -l at %s: one-core cpu <= %.1f" % (
            label, goal), cpu <= goal))
    checks.append(("busy machine: cpu all cores / one core <= 1.3",
                   busy <= 1.3))
    for what, held in checks:
        print("  %-45s %s" % (what, "held" if held else "NOT held"))


if __name__ == "__main__":
    main()
