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
cat >"$out/sample.ppd" <<'PPD'
*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TOVMARL.PPD"
*Manufacturer: "TOVIRA"
*Product: "(Marlin)"
*ModelName: "TOVIRA Marlin Card Printer"
*ShortNickName: "TOVIRA Marlin"
*NickName: "TOVIRA Marlin Card Printer"
*cupsFilter: "application/vnd.cups-raster 100 rastertotovira"
*OpenUI *ColorSmooth/Colour depth: PickOne
*DefaultColorSmooth: Hight
*ColorSmooth Classic/32 levels: ""
*ColorSmooth Hight/64 levels: ""
*ColorSmooth VeryHight/128 levels: ""
*CloseUI: *ColorSmooth
PPD
PPD="$out/sample.ppd" "$build/filter/rastertotovira" 1 user "Sample card" 1 \
  "Sides=two-sided-long-edge ColorSmooth=VeryHight Track2Data=1234567890" \
  "$out/sample-card.ras" >"$out/sample-card.prn" 2>"$out/sample-card.log"
echo "Printer stream: $out/sample-card.prn ($(stat -c %s "$out/sample-card.prn") bytes)"
echo "Filter log:     $out/sample-card.log"
