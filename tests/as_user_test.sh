#!/usr/bin/env bash
# Runs make test again as an ordinary user: a new uid with no login, in its
# own copy of the source tree (git's and the files it knows of, as they are),
# with a user's PATH. Only what differs for such a user runs: the install of
# the test tools (which a user may not make), a build, the tests of
# permissions, modes, leases and locks, and this step (which then skips); the
# rest is the same whoever runs it, and was run as root. It must pass, its
# tests that need root skipping, and its summary must list those skips.
# Skips (status 77) where no other user can be made: when not run as root,
# or without setpriv.
#
# Usage: tests/as_user_test.sh SCRATCH
set -uo pipefail
source=$(cd "$(dirname "$0")/.." && pwd)
scratch=$1
skip() { echo "$*"; exit 77; }
fail() { echo "as a user: $*" >&2; exit 1; }

((EUID == 0)) || skip "not root, so no other user can be made"
command -v setpriv >/dev/null || skip "no setpriv (util-linux)"
uid=20000
while getent passwd "$uid" >/dev/null || getent group "$uid" >/dev/null; do
  uid=$((uid + 1))
done
as_user=(setpriv --reuid="$uid" --regid="$uid" --clear-groups)
"${as_user[@]}" true 2>/dev/null || skip "cannot change to uid $uid here"

rm -rf "$scratch"
mkdir -p "$scratch"
# Under /tmp, so that the user can reach it wherever this tree lies.
home=$(mktemp -d /tmp/add-entry-as-user.XXXXXX)
trap 'rm -rf "$home"' EXIT
chmod 755 "$home"
tree=$home/add-entry
mkdir "$tree"
(cd "$source" && { git ls-files -z --cached --others --exclude-standard |
  xargs -0 -I{} sh -c 'test -e "{}" && echo "{}"'; echo .git; } |
  tr '\n' '\0' | tar --null -T - -cf -) | tar -xf - -C "$tree" ||
  fail "cannot copy the tree"
chown -R "$uid:$uid" "$home"

# The tests whose outcome depends on who runs them: the table splice's
# modes and temporary files, the listing's lease, and the whole runs against
# files that fail, runs at the same time and entry-lines' listings.
user_tests='^(TableSplice|Listing)\.|^(whole_run|file_failure|concurrent_runs|entry_lines)'
# The rest of the environment (a proxy's certificates, say) is kept.
"${as_user[@]}" env -u MAKEFLAGS -u MAKELEVEL -u MFLAGS HOME="$home" \
  USER=user LOGNAME=user PATH=/usr/local/bin:/usr/bin:/bin TMPDIR="$home" \
  make -C "$tree" test TEST_STEPS="test-tools test-plain test-as-user" \
  ADD_ENTRY_PROFILE=OFF CTEST_ARGS="-R \"$user_tests\"" \
  >"$scratch/make-test.log" 2>&1
status=$?
cat "$scratch/make-test.log"
((status == 0)) || fail "make test failed (status $status)"
summary=$(sed -n '/^make test:$/,$p' "$scratch/make-test.log")
grep -q '^  test-as-user  *skipped: not root' <<<"$summary" ||
  fail "the summary does not list the skipped test-as-user step"
grep -q 'needs root' <<<"$summary" ||
  fail "the summary does not list the tests that need root"
echo "as a user: passed"
