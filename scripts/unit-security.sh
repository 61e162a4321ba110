#!/usr/bin/env bash
# Rates the printer application's systemd units with "systemd-analyze
# security" and fails when one is exposed above 3.0 (the scale goes from 0,
# locked down, to 10).  The units are made from printer-app/packaging/*.in
# the way CMake makes them (@BINDIR@ replaced), or taken from a build
# directory's printer-app/ when one is given.  "systemd-analyze verify" reads
# them too: an unknown key or a value systemd cannot parse would otherwise be
# dropped silently, and with it a part of the sandbox.
#
# A unit without any sandbox is rated as well, and must fail: a
# systemd-analyze that rates everything as safe would pass every unit.
#
# Needs systemd-analyze (Debian package systemd); PID 1 need not be systemd.
# usage: unit-security.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
limit=3.0
units=(tovira-printer-app.service tovira-printer-app-autoadd.service)
command -v systemd-analyze >/dev/null ||
    { echo "unit-security: systemd-analyze is missing (bash scripts/deps.sh)" >&2; exit 69; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# verify wants the programs of ExecStart= to exist: a stand-in for the app.
bindir=$work/bin
mkdir -p "$bindir" "$work/units"
printf '#!/bin/sh\nexit 0\n' >"$bindir/tovira-printer-app"
chmod 755 "$bindir/tovira-printer-app"

for unit in "${units[@]}"; do
    if [ $# -gt 0 ]; then
        src=$1/printer-app/$unit
        [ -f "$src" ] || { echo "unit-security: $src is missing (not configured?)" >&2; exit 66; }
        sed "s|^\(ExecStart=\)[^ ]*/tovira-printer-app |\1$bindir/tovira-printer-app |" "$src" \
            >"$work/units/$unit"
    else
        sed "s|@BINDIR@|$bindir|g" "$root/printer-app/packaging/$unit.in" >"$work/units/$unit"
    fi
    if grep -n '@[A-Za-z_]*@' "$work/units/$unit"; then
        echo "unit-security: $unit has a placeholder this script does not fill in" >&2
        exit 1
    fi
done

# The rating, its last line: "→ Overall exposure level for NAME: 1.1 OK 🙂".
rate() {
    systemd-analyze security --offline=yes --threshold="${limit/./}" "$1" >"$work/rating" 2>&1
    local status=$?
    score=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9][0-9.]*\) .*/\1/p' "$work/rating")
    [ -n "$score" ] || { cat "$work/rating" >&2; echo "unit-security: no rating for $1" >&2; exit 1; }
    return $status
}

failed=0
cd "$work/units"
verify=$(systemd-analyze verify --man=no "${units[@]/#/./}" 2>&1) || true
if [ -n "$verify" ]; then
    echo "$verify" >&2
    echo "FAIL: systemd-analyze verify found faults in the units" >&2
    failed=1
fi
for unit in "${units[@]}"; do
    if rate "./$unit"; then
        echo "$unit: $score (limit $limit)"
    else
        grep '^✗' "$work/rating" >&2 || true
        echo "FAIL: $unit is rated $score, above $limit" >&2
        failed=1
    fi
done

mkdir -p "$work/control"
printf '[Service]\nExecStart=%s/tovira-printer-app server\n' "$bindir" >"$work/control/bare.service"
if rate "$work/control/bare.service"; then
    echo "FAIL: a unit without a sandbox is rated $score, within $limit: the rating checks nothing" >&2
    failed=1
else
    echo "(a unit without a sandbox: $score, refused as it should be)"
fi
exit $failed
