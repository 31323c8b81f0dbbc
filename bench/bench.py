#!/usr/bin/env python3
"""Times whole runs of add-entry beside `cp` + `sync` and `sed 'Nr ENTRY'`.

Usage: bench.py ADD_ENTRY ENTRY_LINES SCRATCH_FOLDER [--big-mb MB] [--runs N]

For a 2 MB and a large table (400 MB unless --big-mb says otherwise), with
the entry near the start, in the middle and near the end, hyperfine times
the three commands in one go and this prints their medians and ratios. Peak
resident memory comes from /usr/bin/time. The tables are generated in
SCRATCH_FOLDER.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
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


def table_folder(scratch, name, size_mb, long_lines=0):
    """A folder with a generated table and an empty "out"."""
    folder = os.path.join(scratch, name)
    table = os.path.join(folder, "poke_resource_table.json")
    if not os.path.exists(table):
        os.makedirs(os.path.join(folder, "out"), exist_ok=True)
        command = [sys.executable, os.path.join(HERE, "generate_table.py"),
                   table, str(size_mb)]
        if long_lines:
            command += ["--long-lines", str(long_lines)]
        subprocess.run(command, check=True)
    with open(os.path.join(folder, "entry.txt"), "w") as f:
        f.write(ENTRY)
    with open(table, "rb") as f:
        lines = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
    return folder, lines


def time_position(binary, folder, n, runs):
    """Medians in seconds for add-entry, cp + sync and sed, inserting after
    line n+1."""
    with open(os.path.join(folder, "answers.txt"), "w") as f:
        f.write(ANSWERS % n)
    commands = {
        "add-entry": "%s < answers.txt > /dev/null" % binary,
        "cp+sync": "rm -f copy.json && cp poke_resource_table.json copy.json"
                   " && sync copy.json",
        "sed": "sed '%dr entry.txt' poke_resource_table.json > sed.json"
               % (n + 1),
    }
    export = os.path.join(folder, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "basic", "--warmup", "1",
                    "--runs", str(runs), "--export-json", export]
                   + list(commands.values()),
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)
    with open(export) as f:
        results = json.load(f)["results"]
    # The sed output must be what add-entry wrote: the same splice.
    if not same_file(os.path.join(folder, "sed.json"),
                     os.path.join(folder, "out", "poke_resource_table.json")):
        sys.exit("add-entry and sed disagree on the output in " + folder)
    return {name: r["median"] for name, r in zip(commands, results)}


def time_entry_lines(entry_lines, folder, runs):
    """Medians in seconds for entry-lines and for a durable copy of the same
    table, measured side by side: cp over an existing copy, then sync."""
    shutil.copyfile(os.path.join(folder, "poke_resource_table.json"),
                    os.path.join(folder, "copy.json"))
    commands = {
        "entry-lines": "%s > /dev/null" % entry_lines,
        "cp+sync": "cp poke_resource_table.json copy.json && sync copy.json",
    }
    export = os.path.join(folder, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "basic", "--warmup", "1",
                    "--runs", str(runs), "--export-json", export]
                   + list(commands.values()),
                   cwd=folder, check=True, stdout=subprocess.DEVNULL)
    with open(export) as f:
        results = json.load(f)["results"]
    return {name: r["median"] for name, r in zip(commands, results)}


def hyperfine_median(command, folder, runs, ignore_failure=False):
    export = os.path.join(folder, "hyperfine.json")
    subprocess.run(["hyperfine", "--style", "basic", "--warmup", "1",
                    "--runs", str(runs), "--export-json", export]
                   + (["-i"] if ignore_failure else []) + [command],
                   cwd=folder, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(export) as f:
        return json.load(f)["results"][0]["median"]


def same_file(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def peak_kib(binary, folder, n):
    with open(os.path.join(folder, "answers.txt"), "w") as f:
        f.write(ANSWERS % n)
    result = subprocess.run(
        "/usr/bin/time -f %%M %s < answers.txt > /dev/null" % binary,
        shell=True, cwd=folder, check=True, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("entry_lines")
    parser.add_argument("scratch")
    parser.add_argument("--big-mb", type=float, default=400)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    for tool in ("hyperfine", "/usr/bin/time", "sed", "cmp"):
        if shutil.which(tool) is None:
            sys.exit("bench needs %s" % tool)
    binary = os.path.abspath(args.binary)
    entry_lines = os.path.abspath(args.entry_lines)
    args.scratch = os.path.abspath(args.scratch)
    os.makedirs(args.scratch, exist_ok=True)
    print("cores: %d" % os.cpu_count())

    sizes = [("2 MB", "table-2mb", 2),
             ("%g MB" % args.big_mb, "table-%gmb" % args.big_mb, args.big_mb)]
    print("\n%-8s %-6s %12s %12s %12s %14s %10s" % (
        "table", "entry", "add-entry", "cp+sync", "sed", "vs cp+sync",
        "vs sed"))
    folders = {}
    for label, name, size in sizes:
        folder, lines = table_folder(args.scratch, name, size)
        folders[name] = (label, folder, lines)
        for where, n in (("start", 5), ("middle", lines // 2),
                         ("end", lines - 3)):
            t = time_position(binary, folder, n, args.runs)
            print("%-8s %-6s %10.1fms %10.1fms %10.1fms %14.2f %10.2f" % (
                label, where, t["add-entry"] * 1e3, t["cp+sync"] * 1e3,
                t["sed"] * 1e3, t["add-entry"] / t["cp+sync"],
                t["add-entry"] / t["sed"]))

    # What a 2 MB run spends beyond start-up: bare start-up is a run that
    # stops at once for want of a table; a whole run on a table of a few
    # lines adds the syncs of a small file and its folder.
    tiny, _ = table_folder(args.scratch, "table-tiny", 0.0001)
    _, small, _ = folders["table-2mb"]
    empty = os.path.join(args.scratch, "no-table")
    os.makedirs(empty, exist_ok=True)
    t_start = hyperfine_median("%s < /dev/null 2> /dev/null" % binary, empty,
                               args.runs, ignore_failure=True)
    t_tiny = time_position(binary, tiny, 5, args.runs)["add-entry"]
    t_small = time_position(binary, small, 5, args.runs)["add-entry"]
    print("\n2 MB run %.1f ms; whole run on a %d-byte table %.1f ms; bare "
          "start-up %.1f ms" % (
              t_small * 1e3,
              os.path.getsize(os.path.join(tiny, "poke_resource_table.json")),
              t_tiny * 1e3, t_start * 1e3))

    long_folder, long_lines = table_folder(args.scratch, "table-long-lines",
                                           2, long_lines=16)
    print("\npeak resident memory (KiB, /usr/bin/time %M):")
    for label, folder, lines in folders.values():
        print("  %-24s %6d" % (label + " table", peak_kib(binary, folder,
                                                           lines // 2)))
    print("  %-24s %6d" % ("2 MB + 16 MB lines", peak_kib(
        binary, long_folder, long_lines // 2)))

    print("\n%-8s %12s %12s %14s %12s" % (
        "table", "entry-lines", "cp+sync", "vs cp+sync", "peak KiB"))
    for label, folder, lines in folders.values():
        t = time_entry_lines(entry_lines, folder, args.runs)
        print("%-8s %10.1fms %10.1fms %14.2f %12d" % (
            label, t["entry-lines"] * 1e3, t["cp+sync"] * 1e3,
            t["entry-lines"] / t["cp+sync"],
            peak_kib(entry_lines, folder, 0)))


if __name__ == "__main__":
    main()
