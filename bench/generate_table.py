#!/usr/bin/env python3
"""Writes a synthetic resource table of about the given size.

Usage: generate_table.py OUT SIZE_MB [--long-lines MB | --one-line]

The table has six lines before its entries, then entries of every variant
(male or female, shiny or not, LGPE or not, now and then an alternative
form) in the table's entry form, and a proper close. With --long-lines,
three entries get a model path of that many megabytes, on top of the size:
lines far longer than any real one. With --one-line, each entry is a line
of its own, about 40 bytes: many more entries to a megabyte than any real
table has.
"""

import argparse


def entry(index, long_path=None):
    species = index % 898 + 1
    female, shiny, lgpe = index % 3 == 1, index % 4 == 2, index % 5 == 3
    form = index % 7 == 4
    name = "pm%04d_%02d_%02d" % (species, int(form), int(female))
    lines = [""] if female and shiny else []
    lines += ["    {", "      Metadata: {",
              "        Species: %d%s" % (species,
                                         "," if female or shiny or form else "")]
    if form:
        lines.append("        Form: 1" + ("," if female or shiny else ""))
    if female:
        lines.append('        Gender: "Female"' + ("," if shiny else ""))
    if shiny:
        lines.append("        Shiny: true")
    model = long_path or "%s/%s.gfbmdl" % (name, name)
    lines += ["      },",
              '      ModelPath: "bin/pokemon/%s",' % model,
              '      ConfigPath: "bin/pokemon/%s/%s.gfbcfg",' % (name, name),
              '      ArchivePath: "bin/archive/pokemon/%s.gfpak",' % name,
              "      Animations: ["]
    kinds = ["battle"] + ([] if lgpe else ["camp"]) + ["field"]
    for i, kind in enumerate(kinds):
        lines += ["        {", '          Name: "%s",' % kind,
                  '          Path: "bin/pokemon/%s/anm/%s_%s.gfbanmcfg"'
                  % (name, name, kind),
                  "        }" + ("," if i < len(kinds) - 1 else "")]
    lines += ["      ]", "    },"]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("size_mb", type=float)
    parser.add_argument("--long-lines", type=float, default=0,
                        metavar="MB")
    parser.add_argument("--one-line", action="store_true")
    args = parser.parse_args()
    target = int(args.size_mb * 1024 * 1024)
    long_at = set()
    if args.long_lines:
        long_at = {1, 1000, 2000}
        long_path = "x" * int(args.long_lines * 1024 * 1024)
    with open(args.out, "w") as out:
        out.write('{\n  Version: 2,\n  Game: "generated",\n'
                  '  Note: "synthetic table",\n  Flags: 0,\n  Entries: [\n')
        size, index, chunk = 0, 0, []
        # The long entries are written even past the target size, so that
        # the table holds every long line it names.
        while size < target or index <= max(long_at, default=-1):
            if args.one_line:
                text = "    {Metadata: {Species: %d}, ModelPath: \"m\"},\n" % (
                    index % 898 + 1)
            else:
                text = entry(index, long_path if index in long_at else None)
            chunk.append(text)
            size += len(text)
            index += 1
            if len(chunk) == 10000:
                out.write("".join(chunk))
                chunk = []
        out.write("".join(chunk))
        out.write("  ]\n}\n")


if __name__ == "__main__":
    main()
