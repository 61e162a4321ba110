#!/usr/bin/env bash
# Installs the package into a staging root (DESTDIR), checks that every part
# is where CUPS, udev and the desktop look for it, then uninstalls and checks
# that no file is left.
# usage: install.sh BUILD_DIR FILTER_DIR PPD_DIR UDEV_DIR VENDOR
set -euo pipefail
build=$1
filter_dir=$2
ppd_dir=$3
udev_dir=$4
vendor=$5
stage=$(mktemp -d /tmp/tovinst.XXXXXX)
trap 'rm -rf "$stage"' EXIT
export DESTDIR=$stage
cmake --install "$build" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
filter=$stage$filter_dir/rastertotovira
[ -x "$filter" ] || fail "filter not installed in $filter_dir"
[ "$(stat -c %a "$filter")" = 755 ] || fail "filter mode is $(stat -c %a "$filter"), CUPS wants 755"
for model in Marlin Heron Osprey Kestrel; do
    grep -l "^\*ModelName: \"TOVIRA $model Card Printer\"" "$stage$ppd_dir"/*.ppd >/dev/null ||
        fail "no PPD for model $model in $ppd_dir"
done
rule=$stage$udev_dir/60-tovira.rules
grep -q "ATTR{idVendor}==\"$vendor\", TAG+=\"uaccess\"" "$rule" || fail "udev rule without vendor $vendor"
manifest=$build/install_manifest.txt
preview=$(grep '/bin/tovira-preview$' "$manifest") || fail "tovira-preview not installed"
[ -x "$stage$preview" ] || fail "tovira-preview not executable"
if grep -q '/bin/tovira-maintenance$' "$manifest"; then
    desktop=$(grep '/applications/tovira-maintenance.desktop$' "$manifest") ||
        fail "maintenance installed without its desktop entry"
    [ -f "$stage$desktop" ] || fail "desktop entry $desktop not installed"
    if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$stage$desktop"; fi
fi

cmake --build "$build" --target uninstall >/dev/null
left=$(find "$stage" ! -type d)
[ -z "$left" ] || fail "left behind after uninstall: $left"
[ ! -e "$stage$ppd_dir" ] || fail "PPD directory $ppd_dir left behind"
echo "install and uninstall OK"
