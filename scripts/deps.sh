#!/usr/bin/env bash
# Installs every Debian package the project needs, from its one list: the
# Build-Depends of debian/control.  Unmarked entries build the packages,
# <!nocheck> ones run the tests, <pkg.tovira.dev> ones are a developer's
# extras (benchmarks, sanitizers, fuzzing, formatting); "--ci" adds the
# <pkg.tovira.ci> ones (fresh roots, package checks).
# Idempotent and without prompts; quick when everything is installed already.
# usage: deps.sh [--ci]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
profiles=pkg.tovira.dev
case ${1:-} in
"") ;;
--ci) profiles=pkg.tovira.dev,pkg.tovira.ci ;;
*) echo "usage: deps.sh [--ci]" >&2; exit 64 ;;
esac

# Everything there already: nothing to do (dpkg-checkbuilddeps is in dpkg-dev,
# which the first install brings).
if command -v dpkg-checkbuilddeps >/dev/null &&
    (cd "$root" && dpkg-checkbuilddeps -P "$profiles" debian/control) 2>/dev/null; then
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -o DPkg::Lock::Timeout=900 -q)
echo "Installing the build dependencies of debian/control (profiles $profiles)"
$SUDO "${apt[@]}" update
# build-dep reads the source tree's debian/control; the build profiles pick
# the marked entries.  It also brings build-essential.
$SUDO "${apt[@]}" build-dep -y --no-install-recommends -P "$profiles" "$root/"
