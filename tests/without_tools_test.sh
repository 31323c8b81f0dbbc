#!/usr/bin/env bash
# Builds the programs where no test tool can be found, as on a machine that
# has only a compiler, CMake and make: GoogleTest hidden, node pointing
# nowhere, and a Python without its site packages (so without pexpect and
# json5). Both programs must build, and the configuration must say in one
# line which tests it leaves out where tests are asked for (auto), and
# nothing of them by default. -DBUILD_TESTING=OFF must build no test,
# and ADD_ENTRY_TESTS=ON must stop, naming what is missing.
#
# Usage: tests/without_tools_test.sh SCRATCH
set -euo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
rm -rf "$1"
mkdir -p "$1"
scratch=$(cd "$1" && pwd)
fail() { echo "without tools: $*" >&2; exit 1; }

python=$(command -v python3 || true)
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DNODE="$scratch/no/node")
if [[ -n $python ]]; then
  printf '#!/bin/sh\nexec %s -S "$@"\n' "$python" >"$scratch/python3"
  chmod +x "$scratch/python3"
  hidden+=(-DPython3_EXECUTABLE="$scratch/python3")
fi

configure() {
  local folder=$1
  shift
  cmake -S "$source" -B "$scratch/$folder" "${hidden[@]}" "$@" 2>&1
}

said=$(configure quiet) || { echo "$said"; fail "the configuration failed"; }
! grep -q 'tests left out' <<<"$said" ||
  fail "a build of the programs speaks of the tests left out"
said=$(configure auto -DADD_ENTRY_TESTS=auto) ||
  { echo "$said"; fail "the configuration failed"; }
echo "$said"
left_out=$(grep -c 'tests left out' <<<"$said" || true)
[[ $left_out == 1 ]] || fail "not one line saying which tests are left out"
for part in "unit tests (no GoogleTest)" "differential (no node"; do
  grep -q "tests left out: .*$part" <<<"$said" || fail "does not say: $part"
done
if [[ -n $python ]]; then
  grep -q "terminal (no pexpect)" <<<"$said" || fail "does not say: pexpect"
fi
cmake --build "$scratch/auto" -j "$(nproc)" ||
  fail "the build failed"
for program in add-entry entry-lines; do
  [[ -x $scratch/auto/$program ]] || fail "$program was not built"
done
[[ ! -e $scratch/auto/unit_tests ]] || fail "the unit tests were built"

said=$(configure off -DBUILD_TESTING=OFF) || fail "BUILD_TESTING=OFF failed"
! grep -q 'tests left out' <<<"$said" || fail "BUILD_TESTING=OFF left tests out"
! grep -q 'add_test' "$scratch/off/CTestTestfile.cmake" 2>/dev/null ||
  fail "BUILD_TESTING=OFF has tests"

if said=$(configure on -DADD_ENTRY_TESTS=ON); then
  fail "ADD_ENTRY_TESTS=ON did not stop"
fi
echo "$said"
grep -q 'The tests need: GoogleTest (apt-get install libgtest-dev)' \
  <<<"$said" || fail "ADD_ENTRY_TESTS=ON does not name GoogleTest"
# make hands its switches on to the build: -jN and the build options, from
# its command line or the environment.
dry_run() {
  env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS make -s -C "$source" -n \
    BUILD="$scratch/make" "$@"
}
grep -q -- "cmake --build $scratch/make -j 3 " <<<"$(dry_run -j3 demo)" ||
  fail "make -j3 demo does not build with 3 jobs"
grep -q -- "-DADD_ENTRY_PROFILE=OFF" <<<"$(dry_run demo ADD_ENTRY_PROFILE=OFF)" ||
  fail "make demo ADD_ENTRY_PROFILE=OFF does not hand the option to CMake"
grep -q -- "-DADD_ENTRY_PROFILE=OFF" \
  <<<"$(ADD_ENTRY_PROFILE=OFF dry_run programs)" ||
  fail "ADD_ENTRY_PROFILE=OFF in the environment is not handed to CMake"
echo "without tools: passed"
