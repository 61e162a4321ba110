#!/usr/bin/env bash
# cupstestppd on one generated PPD file, with the built filter standing in the
# CUPS filter directory of a root of its own (cupstestppd -R).
# usage: cupstestppd.sh PPD FILTER
set -euo pipefail
ppd=$1
filter=$2
root=$(mktemp -d /tmp/tovppd.XXXXXX)
trap 'rm -rf "$root"' EXIT
serverbin=$(cups-config --serverbin)
mkdir -p "$root$serverbin/filter"
ln -s "$filter" "$root$serverbin/filter/rastertotovira"
cupstestppd -R "$root" "$ppd"
