#!/usr/bin/env bash
# The main job on built-in sample data: builds the filter, writes a sample
# two-sided card raster and turns it into the printer's command stream.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
out=${OUT_DIR:-$root/out}
mkdir -p "$out"
"$build/tools/tovira-sample-raster" "$out/sample-card.ras"
"$build/tools/tovira-sample-ppd" "$out/sample.ppd"
PPD="$out/sample.ppd" "$build/filter/rastertotovira" 1 user "Sample card" 1 \
  "Sides=two-sided-long-edge ColorSmooth=VeryHight Track2Data=1234567890" \
  "$out/sample-card.ras" >"$out/sample-card.prn" 2>"$out/sample-card.log"
echo "Printer stream: $out/sample-card.prn ($(stat -c %s "$out/sample-card.prn") bytes)"
echo "Filter log:     $out/sample-card.log"
