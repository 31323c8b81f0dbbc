#!/usr/bin/env bash
# Unpacks the Debian package in BUILD into a scratch root, runs both programs
# from there on the sample table, and has lintian check the package.
#
# Usage: package_test.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")/.." && pwd)
debs=("$build"/add-entry_*.deb)
deb=${debs[0]}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

fail() { echo "package test: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root"
for file in usr/bin/add-entry usr/bin/entry-lines \
    usr/share/man/man1/add-entry.1.gz usr/share/man/man1/entry-lines.1.gz \
    usr/share/doc/add-entry/README.md usr/share/doc/add-entry/copyright; do
  [[ -f $root/$file ]] || fail "$file is missing from $deb"
done
version=$(dpkg-deb -f "$deb" Version)
[[ $("$root/usr/bin/entry-lines" --version | head -n 1) == \
  "entry-lines $version" ]] || fail "entry-lines --version does not say $version"
# The C++ runtime is linked as Debian's own packages link it, shared, and
# the package depends on it.
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6' ||
  fail "the package does not depend on libstdc++6"

mkdir -p "$root/run/out"
cp "$here/examples/poke_resource_table.json" "$root/run/"
cd "$root/run"
"$root/usr/bin/entry-lines" | grep -q '^poke_resource_table.json: 6 entries' ||
  fail "entry-lines did not list the sample table"
echo 25 27 m c a b k f 2 2 2 | "$root/usr/bin/add-entry" > /dev/null ||
  fail "add-entry did not complete"
"$root/usr/bin/entry-lines" out/poke_resource_table.json |
  grep -q '^    49  29-50      25$' ||
  fail "entry-lines does not list the new entry after species 1"

# make test builds the package with a maintainer of its own.
if [[ -n ${DEBEMAIL:-} ]]; then
  [[ $(dpkg-deb -f "$deb" Maintainer) == "$DEBFULLNAME <$DEBEMAIL>" ]] ||
    fail "the Maintainer is not DEBFULLNAME <DEBEMAIL>"
fi

echo "lintian on $(basename "$deb"):"
# Its hints too: the hardening and the stripped sections are checked there.
lintian --fail-on error,warning,info --display-info "$deb" ||
  fail "lintian reports errors, warnings or hints"

# make install's word on PATH: Debian's stock ~/.profile adds ~/.local/bin
# at the next login, which a ~/.bash_profile keeps bash from reading.
home=$root/home
mkdir -p "$home"
adds() { HOME=$home SHELL=$1 "$here/tools/profile_adds.sh" "$2"; }
adds /bin/sh "$home/.local/bin" && fail "no ~/.profile adds a folder to PATH"
if [[ -f /etc/skel/.profile ]]; then
  cp /etc/skel/.profile "$home/.profile"
  adds /bin/sh "$home/.local/bin" ||
    fail "the stock ~/.profile adds ~/.local/bin"
  adds /bin/bash "$home/bin" || fail "the stock ~/.profile adds ~/bin"
  adds /bin/bash /opt/bin && fail "the stock ~/.profile does not add /opt/bin"
  touch "$home/.bash_profile"
  adds /bin/bash "$home/.local/bin" && fail "bash reads ~/.bash_profile instead"
else
  echo "no /etc/skel/.profile: the stock profile's case is not tried"
fi
echo "package test: passed"
