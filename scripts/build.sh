#!/usr/bin/env bash
# Configures and builds into build/ (or $BUILD_DIR) with warnings as errors;
# extra arguments go to cmake (a later -DTOVIRA_WERROR=OFF wins).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -DTOVIRA_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
