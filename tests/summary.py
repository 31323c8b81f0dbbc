#!/usr/bin/env python3
"""Prints make test's summary: every step, passed, skipped with the reason,
failed or not run, then how many tests passed, skipped and failed, then
every test that skipped, with its reason.

Usage: summary.py BUILD STEP...

The steps' outcomes are in BUILD/steps.log (tests/step.sh writes them). A
whole-program suite notes its skipped tests in a skipped.log in its build
folder; CTest's JUnit report (BUILD/logs/*.xml) holds the unit tests' skips.
"""

import glob
import os
import sys
import xml.etree.ElementTree as ElementTree


def step_outcomes(build):
    outcomes = {}
    try:
        with open(os.path.join(build, "steps.log")) as f:
            for line in f:
                name, _, outcome = line.rstrip("\n").partition("\t")
                outcomes[name] = outcome.replace("\t", ": ", 1)
    except FileNotFoundError:
        pass
    return outcomes


def skipped_tests(build):
    """(where, test, reason) for each test that skipped, in each build."""
    skipped = []
    for log in sorted(glob.glob(os.path.join(build, "**", "skipped.log"),
                                recursive=True)):
        where = os.path.relpath(os.path.dirname(log), build)
        with open(log) as f:
            for line in f:
                test, _, reason = line.rstrip("\n").partition(": ")
                skipped.append((where, test, reason))
    for report in sorted(glob.glob(os.path.join(build, "logs", "*.xml"))):
        where = os.path.splitext(os.path.basename(report))[0]
        for case in ElementTree.parse(report).iter("testcase"):
            if case.find("skipped") is None and \
                    case.get("status") not in ("notrun", "disabled"):
                continue
            # GoogleTest's own report keeps the reason in the message;
            # through CTest, it prints "FILE:LINE: Skipped", then the reason.
            message = case.find("skipped")
            message = message.get("message", "") if message is not None \
                else ""
            reason = message.strip().splitlines()[-1] if message.strip() \
                else "no reason given"
            output = (case.findtext("system-out") or "").splitlines()
            for i, line in enumerate(output):
                if line.endswith(": Skipped") and i + 1 < len(output):
                    reason = output[i + 1].strip()
                    break
            skipped.append((where, case.get("name"), reason))
    return skipped


def test_counts(build):
    """How many tests passed, skipped and failed, over every step: the
    GoogleTest cases from the JUnit reports, and the whole-program tests
    from each suite's line in a counted.log (CTest sees a suite as one)."""
    passed = skipped = failed = 0
    for log in glob.glob(os.path.join(build, "**", "counted.log"),
                         recursive=True):
        with open(log) as f:
            for line in f:
                _, ran, skips, failures = line.rstrip("\n").split("\t")
                passed += int(ran) - int(skips) - int(failures)
                skipped += int(skips)
                failed += int(failures)
    for report in glob.glob(os.path.join(build, "logs", "*.xml")):
        root = ElementTree.parse(report).getroot()
        # CTest's report names a GoogleTest case SUITE.TEST, and a suite of
        # whole-program tests by its name alone; GoogleTest's own report
        # holds its cases only.
        by_ctest = root.tag == "testsuite"
        for case in root.iter("testcase"):
            if by_ctest and "." not in case.get("name", ""):
                continue
            if case.find("failure") is not None or \
                    case.find("error") is not None:
                failed += 1
            elif (case.find("skipped") is not None or
                  case.get("status") in ("notrun", "disabled") or
                  case.get("result") == "skipped"):
                skipped += 1
            else:
                passed += 1
    return passed, skipped, failed


def main():
    build, steps = sys.argv[1], sys.argv[2:]
    outcomes = step_outcomes(build)
    width = max(len(step) for step in steps)
    print("\nmake test:")
    for step in steps:
        print("  %-*s  %s" % (width, step, outcomes.get(step, "not run")))
    print("Tests: %d passed, %d skipped, %d failed" % test_counts(build))
    skipped = skipped_tests(build)
    if skipped:
        print("Tests that skipped:")
        for where, test, reason in skipped:
            print("  %s (%s): %s" % (test, where, reason))
    else:
        print("No test skipped.")


if __name__ == "__main__":
    main()
