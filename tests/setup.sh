#!/usr/bin/env bash
# Installs what make test needs and this machine lacks: the Debian packages
# listed in tests/packages, then npm's json5 (the reference JSON5 reader)
# into BUILD/node. As root it installs them itself; as another user through
# sudo, where sudo needs no password; otherwise it stops, naming the one
# command to run as root.
#
# Usage: tests/setup.sh BUILD PYTHON
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1
export PYTHON=$2

# A package is there when its check passes, with the sbin folders on PATH
# (a user's PATH often lacks them), or when dpkg says it is installed.
installed() {
  PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" bash -c "$2" >/dev/null 2>&1 ||
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}
missing=()
while read -r package check; do
  [[ -z $package || $package == \#* ]] && continue
  installed "$package" "$check" || missing+=("$package")
done <"$here/packages"

if ((${#missing[@]})); then
  as_root=()
  if ((EUID != 0)); then
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as_root=(sudo -n)
    else
      echo "make test needs these Debian packages: ${missing[*]}"
      echo "Install them as root with:"
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}"
      exit 1
    fi
  fi
  echo "make test installs: ${missing[*]}"
  # Lists older than a day, or none at all, may not have the packages.
  if [[ -z $(find /var/lib/apt/lists -maxdepth 1 -name '*_Packages*' \
    -mtime -1 2>/dev/null) ]]; then
    "${as_root[@]}" apt-get update -q
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The reference reader is a download, which may fail (no registry in
# reach, a proxy's certificate unknown): the tests that compare with it
# then skip, naming why, and the rest run.
if ! NODE_PATH=$build/node/node_modules node -e 'require("json5")' \
  2>/dev/null; then
  echo "make test installs json5 from npm into $build/node"
  mkdir -p "$build"
  if ! npm install --no-save --no-audit --no-fund --prefix "$build/node" \
    json5@2.2.3 >"$build/node-install.log" 2>&1; then
    cat "$build/node-install.log"
    echo "npm could not install json5, the reference JSON5 reader: the" \
      "tests that compare with it will skip"
  fi
fi
