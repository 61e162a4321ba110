#!/usr/bin/env bash
# Builds the shipped programs without -Werror, the way a packager would, and
# fails if the compiler printed any warning.
# usage: warning-free-build.sh release | dpkg-buildflags
#   release          CMAKE_BUILD_TYPE=Release (-O3), into build-release/
#   dpkg-buildflags  Debian's flags with hardening=+all, into build-debflags/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
args=(-DTOVIRA_WERROR=OFF -DTOVIRA_BUILD_TESTS=OFF -DTOVIRA_BUILD_BENCH=OFF)
case ${1:-} in
release)
    build=${BUILD_DIR:-$root/build-release}
    args+=(-DCMAKE_BUILD_TYPE=Release)
    ;;
dpkg-buildflags)
    build=${BUILD_DIR:-$root/build-debflags}
    export DEB_BUILD_MAINT_OPTIONS=hardening=+all
    for v in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS; do export "$v=$(dpkg-buildflags --get $v)"; done
    CFLAGS="$CFLAGS $CPPFLAGS"
    CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    args+=(-DCMAKE_BUILD_TYPE=None)
    echo "CXXFLAGS=$CXXFLAGS"
    echo "LDFLAGS=$LDFLAGS"
    ;;
*) echo "usage: warning-free-build.sh release | dpkg-buildflags" >&2; exit 64 ;;
esac
rm -rf "$build"
log=$build.log
cmake -S "$root" -B "$build" "${args[@]}" >"$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build "$build" -j"$(nproc)" >>"$log" 2>&1 || { cat "$log"; exit 1; }
if grep -E 'warning:|Warning:' "$log"; then
    echo "!! the $1 build printed warnings (full log: $log)" >&2
    exit 1
fi
echo "$1 build: no warnings"
