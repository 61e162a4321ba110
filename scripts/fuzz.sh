#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each on a copy of its seed
# corpus for FUZZ_SECONDS (default 60).  Any crash, leak or time-out fails:
# an input that runs longer than FUZZ_TIMEOUT seconds (default 10) is a finding.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-10}
"$root/scripts/deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DTOVIRA_FUZZ=ON -DTOVIRA_BUILD_BENCH=OFF >/dev/null
status=0
failed=()
for corpus in "$root"/tests/fuzz/corpus/*/; do
  name=$(basename "$corpus")
  target=fuzz_$name
  cmake --build "$build" -j"$(nproc)" --target "$target"
  bin=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  work=$(mktemp -d)
  args="-max_len=65536"
  [ -f "${corpus%/}.args" ] && args=$(cat "${corpus%/}.args")
  echo "== $target for ${seconds}s"
  if ! (cd "$work" && "$bin" -close_fd_mask=3 -max_total_time="$seconds" -timeout="$timeout" \
        -rss_limit_mb=4096 $args -print_final_stats=1 "$work" "$corpus" 2>&1 | tee "$work.log"; exit "${PIPESTATUS[0]}"); then
    echo "!! $target found a problem; the reproducer is in $work"
    failed+=("$target $work")
    status=1
  fi
done
# A log shows only its end, so the findings come last: what the sanitizer or
# libFuzzer said, and each reproducer in base64 to rebuild it elsewhere.
for entry in "${failed[@]}"; do
  target=${entry%% *}
  work=${entry#* }
  echo "!! ==== $target"
  grep -E -A12 "^==[0-9]+==ERROR|ERROR: libFuzzer|^SUMMARY|runtime error" "$work.log" | head -n 60 || true
  for unit in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* "$work"/slow-unit-*; do
    [ -f "$unit" ] || continue
    echo "!! reproducer $(basename "$unit"), $(stat -c %s "$unit") bytes, base64:"
    head -c 16384 "$unit" | base64 -w 0
    echo
  done
done
exit $status
