#!/usr/bin/env bash
# Renders the maintenance window into docs/maintenance-window.png (for the README).
# Usage: tests/maintenance/render-window.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target tovmaintenance_render
mkdir -p "$root/docs"
"$build/tests/maintenance/tovmaintenance_render" "$root/docs/maintenance-window.png"
echo "wrote $root/docs/maintenance-window.png"
