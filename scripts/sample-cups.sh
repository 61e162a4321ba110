#!/usr/bin/env bash
# The main job through real CUPS: builds the filter, the PPD files and the
# preview, runs the bundled sample card (samples/sample-card.pdf, front and
# back) through cupsfilter with the Marlin PPD, CUPS's own PDF conversion and
# rastertotovira into a printer stream, and pictures that stream with
# tovira-preview.  Extra arguments are further job options (name=value).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
out=${OUT_DIR:-$root/out}
export BUILD_DIR=$build
"$root/scripts/deps.sh"
"$root/scripts/build.sh"

# cupsfilter runs the filters of its ServerBin: the system's and ours.
serverbin=$out/cups/serverbin
rm -rf "$out/cups"
mkdir -p "$serverbin/filter"
system=$(cups-config --serverbin)
for f in "$system"/filter/*; do ln -s "$f" "$serverbin/filter/"; done
install -m 755 "$build/filter/rastertotovira" "$serverbin/filter/rastertotovira"
echo "ServerBin $serverbin" >"$out/cups/cups-files.conf"

options=(sides=two-sided-long-edge MediaColor=ymcko ColorSmooth=VeryHight BlackIn=All
         OverlayBackPannel=MS Track2Data=1234567890 "$@")
cupsfilter_args=()
for o in "${options[@]}"; do cupsfilter_args+=(-o "$o"); done

stream=$out/sample-card-cups.prn
log=$out/sample-card-cups.log
cupsfilter -e -c "$out/cups/cups-files.conf" -p "$build/ppd/tovira/tovmarl.ppd" -m printer/foo \
    "${cupsfilter_args[@]}" "$root/samples/sample-card.pdf" >"$stream" 2>"$log"

rm -rf "$out/preview"
"$build/tools/preview/tovira-preview" -o "$out/preview" "$stream" >"$out/sample-card-cups.txt"
"$build/tools/preview/tovira-preview" -q -o "$out/preview/overlay" --overlay "$stream"
echo "Job options:    ${options[*]}"
echo "Printer stream: $stream ($(stat -c %s "$stream") bytes)"
echo "Stream listing: $out/sample-card-cups.txt"
echo "CUPS log:       $log"
echo "Preview:        $out/preview/card1-front.png, $out/preview/card1-back.png"
echo "                (panels: $out/preview/card1-*-?.png; overlay shown: $out/preview/overlay/)"
