#!/usr/bin/env bash
# The printer application, the filter and tovira-batch built with
# ThreadSanitizer, and the app's job tests (load, print, multi, cancel,
# tracks) and tovira-batch's runs over several printers against them.  Any
# report fails the run: the process that finds a race stops with status 66,
# and every report is also written under the build directory, where one left
# by a filter or by a server at its shutdown fails the run as well.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-tsan}
"$root/scripts/deps.sh"
cmake -S "$root" -B "$build" -DTOVIRA_WERROR=ON -DTOVIRA_SANITIZE_THREAD=ON \
    -DTOVIRA_BUILD_BENCH=OFF -DTOVIRA_BUILD_MAINTENANCE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tovira-printer-app rastertotovira tovira-preview tovira-ppds \
    tovira-batch

reports=$build/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
supp=$root/tests/printer-app/tsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$supp:log_path=$reports/report}
# tovira-batch renders with libraries that are not built with the sanitizer
# (librsvg, pango, cairo, fontconfig, glib): their own locks are not seen.
export TOVBATCH_TSAN_OPTIONS=${TOVBATCH_TSAN_OPTIONS:-halt_on_error=1:exitcode=66:second_deadlock_stack=1:suppressions=$root/tests/batch/tsan.supp:log_path=$reports/batch}
# A thread-sanitized server is several times slower: smaller loads.
export TOVAPP_LOAD_JOBS=${TOVAPP_LOAD_JOBS:-30}
export TOVAPP_LOAD_MIXED=${TOVAPP_LOAD_MIXED:-40}
# GCC 12's ThreadSanitizer cannot place its shadow memory under the wider
# address randomisation some kernels use (vm.mmap_rnd_bits above 28): the
# tests then run without randomisation.
run=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
    run=(setarch "$(uname -m)" -R)
fi
status=0
"${run[@]}" ctest --test-dir "$build" --output-on-failure -j"$(nproc)" \
    -R '^(printer_app\.(load|print|multi|cancel|tracks)|batch\.print_(app|resume))$' || status=$?
found=$(find "$reports" -type f | sort)
if [ -n "$found" ]; then
    echo "ThreadSanitizer reports:"
    for f in $found; do
        echo "---- $f"
        cat "$f"
    done
    [ "$status" -ne 0 ] || status=66
fi
exit "$status"
