#!/usr/bin/env bash
# The install directories follow CMAKE_INSTALL_PREFIX at every configure of
# one build directory, and a directory given with -D stays until -U drops it.
# usage: install-dirs.sh SOURCE_DIR
set -euo pipefail
src=$1
dir=$(mktemp -d /tmp/tovdirs.XXXXXX)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
configure() {
    cmake -S "$src" -B "$dir/build" -DTOVIRA_BUILD_TESTS=OFF -DTOVIRA_BUILD_BENCH=OFF \
        -DTOVIRA_BUILD_MAINTENANCE=OFF "$@" >"$dir/out.txt" 2>&1 || { cat "$dir/out.txt"; fail "configure $*"; }
    grep -- '-- Install directories:' "$dir/out.txt" || fail "no install directories line"
}
expect() {
    grep -qF -- "$1" "$dir/out.txt" || fail "expected \"$1\" after: $2"
}
serverbin=$(cups-config --serverbin)
datadir=$(cups-config --datadir)

configure
expect "filter /usr/local/lib/cups/filter, PPDs /usr/local/share/cups/model/tovira, udev rule /usr/local/lib/udev/rules.d" \
    "the default prefix"
configure -DCMAKE_INSTALL_PREFIX=/usr
expect "filter $serverbin/filter, PPDs $datadir/model/tovira, udev rule /usr/lib/udev/rules.d" \
    "the same build directory again with prefix /usr"
configure -DCMAKE_INSTALL_PREFIX=/opt/tov
expect "filter /opt/tov/lib/cups/filter, PPDs /opt/tov/share/cups/model/tovira" "prefix /opt/tov"
configure -DCMAKE_INSTALL_PREFIX=/usr -DTOVIRA_PPD_INSTALL_DIR=/srv/ppd
expect "filter $serverbin/filter, PPDs /srv/ppd," "an explicit PPD directory"
configure -DCMAKE_INSTALL_PREFIX=/opt/tov
expect "PPDs /srv/ppd," "the explicit PPD directory kept at the next configure"
configure -UTOVIRA_PPD_INSTALL_DIR
expect "PPDs /opt/tov/share/cups/model/tovira" "-U dropped the explicit PPD directory"
# A cache entry an older build wrote for itself is not taken for a user's choice.
cmake -S "$src" -B "$dir/build" -DTOVIRA_BUILD_TESTS=OFF -DTOVIRA_BUILD_BENCH=OFF \
    -DTOVIRA_BUILD_MAINTENANCE=OFF >/dev/null
sed -i 's|^CMAKE_INSTALL_PREFIX:PATH=.*|CMAKE_INSTALL_PREFIX:PATH=/usr|' "$dir/build/CMakeCache.txt"
printf '//Where the PPD files are installed (CUPS reads /usr/share/ppd and /usr/local/share/ppd)\nTOVIRA_PPD_INSTALL_DIR:PATH=/usr/local/share/ppd/tovira\n' \
    >>"$dir/build/CMakeCache.txt"
configure
expect "PPDs $datadir/model/tovira," "a stale cache entry of an older build"
echo "install directories follow the prefix"
