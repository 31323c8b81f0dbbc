#!/usr/bin/env python3
"""Sets builds of add-entry side by side, each against cp+sync, on one table.

Usage: compare.py TABLE_FOLDER ROUNDS LINE[,LINE...] NAME=COMMAND...

TABLE_FOLDER is one of the folders `make bench` lays out (build/bench/
table-2mb, for instance). Each COMMAND is a build of add-entry by its
absolute path, with arguments if need be, and may begin with NAME=VALUE
words that set its environment; it runs in that folder with the answers on
standard input: `base=$HOME/add-entry-before new=$PWD/build/add-entry`.
Every round
runs each command at each LINE, and cp+sync once for each LINE, in a new
random order, with the same protocol as bench.py: a `sync` and an idle disk
before every run, and the output present. Prints, for each LINE and each
build, the median time, the median CPU time (user and system, of the
process and its children) and the per-round ratio to cp+sync.
"""

import os
import random
import re
import resource
import shlex
import statistics
import subprocess
import sys
import time

import bench


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def timed(run):
    cpu = children_cpu()
    start = time.perf_counter()
    run()
    return time.perf_counter() - start, children_cpu() - cpu


def main():
    if len(sys.argv) < 5 or any("=" not in a for a in sys.argv[4:]):
        sys.exit(__doc__)
    folder = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2])
    lines = [int(n) for n in sys.argv[3].split(",")]
    builds = {}
    for argument in sys.argv[4:]:
        name, command = argument.split("=", 1)
        words = shlex.split(command)
        env = dict(os.environ)
        while words and re.match(r"^\w+=", words[0]):
            key, value = words.pop(0).split("=", 1)
            env[key] = value
        builds[name] = (env, words)
    disk = bench.Disk(folder)
    table = os.path.join(folder, bench.TABLE)
    copy = os.path.join(folder, "copy.json")
    answers = os.path.join(folder, "answers.txt")
    os.makedirs(os.path.join(folder, "out"), exist_ok=True)

    def cp_sync():
        subprocess.run(["cp", table, copy], check=True)
        subprocess.run(["sync", copy], check=True)

    def run(name, n):
        if name is None:
            disk.settle()
            return timed(cp_sync)
        with open(answers, "w") as f:
            f.write(bench.ANSWERS % n)
        disk.settle()
        env, command = builds[name]
        with open(answers, "rb") as f:
            return timed(lambda: subprocess.run(
                command, env=env, stdin=f, stdout=subprocess.DEVNULL,
                cwd=folder, check=True))

    cases = [(name, n) for name in list(builds) + [None] for n in lines]
    results = {case: [] for case in cases}
    for case in cases:  # Lays out the earlier outputs, untimed.
        run(*case)
    for _ in range(rounds):
        random.shuffle(cases)
        for case in cases:
            results[case].append(run(*case))

    for n in lines:
        yardstick = results[None, n]
        print("line %d: cp+sync %.1f ms, cpu %.1f ms" % (
            n, statistics.median(t for t, _ in yardstick) * 1e3,
            statistics.median(c for _, c in yardstick) * 1e3))
        for name in builds:
            times = results[name, n]
            ratios = [t / y for (t, _), (y, _) in zip(times, yardstick)]
            print("  %-12s %.1f ms, cpu %.1f ms; / cp+sync median %.2f "
                  "p90 %.2f min %.2f max %.2f" % (
                      name, statistics.median(t for t, _ in times) * 1e3,
                      statistics.median(c for _, c in times) * 1e3,
                      statistics.median(ratios),
                      bench.percentile(ratios, 0.9), min(ratios),
                      max(ratios)))


if __name__ == "__main__":
    main()
