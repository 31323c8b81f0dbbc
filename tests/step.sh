#!/usr/bin/env bash
# Runs one step of make test and notes how it ended, for the summary that
# tests/summary.py prints at the end.
#
# Usage: tests/step.sh BUILD NAME COMMAND...
#
# The command's output goes to BUILD/logs/NAME.log, and is shown (its last
# 200 lines) only when the step fails; with V=1 it is shown as it comes. A
# command that exits with 77 skipped: the last line it printed is the
# reason. The step's outcome is appended to BUILD/steps.log as
# "NAME<TAB>passed", "NAME<TAB>skipped<TAB>REASON" or "NAME<TAB>failed".
set -uo pipefail
build=$1 name=$2
shift 2
mkdir -p "$build/logs"
log=$build/logs/$name.log
echo "== $name"
if [[ ${V:-0} == 1 ]]; then
  "$@" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
else
  "$@" >"$log" 2>&1
  status=$?
fi
case $status in
  0)
    printf '%s\tpassed\n' "$name" >>"$build/steps.log"
    ;;
  77)
    reason=$(grep -v '^[[:space:]]*$' "$log" | tail -n 1)
    printf '%s\tskipped\t%s\n' "$name" "$reason" >>"$build/steps.log"
    echo "   skipped: $reason"
    status=0
    ;;
  *)
    printf '%s\tfailed\n' "$name" >>"$build/steps.log"
    if [[ ${V:-0} != 1 ]]; then
      tail -n 200 "$log"
    fi
    echo "$name failed (status $status); its whole output is in $log"
    ;;
esac
exit "$status"
