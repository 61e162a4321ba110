#!/usr/bin/env bash
# The whole test suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
BUILD_DIR=${BUILD_DIR:-$root/build-asan} "$root/scripts/build.sh" -DTOVIRA_SANITIZE=ON -DTOVIRA_BUILD_BENCH=OFF
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The printer app's load test takes fewer jobs under the sanitizers.
export TOVAPP_LOAD_JOBS=${TOVAPP_LOAD_JOBS:-30}
export TOVAPP_LOAD_MIXED=${TOVAPP_LOAD_MIXED:-40}
ctest --test-dir "${BUILD_DIR:-$root/build-asan}" --output-on-failure -j"$(nproc)"
