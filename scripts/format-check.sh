#!/usr/bin/env bash
# Checks every tracked C++ file against the repository's .clang-format, and
# that no CMake file went through clang-format.
# Prints the files that differ and exits 1 when there are any; exits 2 when
# clang-format cannot be had or the tree is not a git checkout.  Installs the
# project's packages (scripts/deps.sh) when clang-format is missing, as on a
# fresh CI machine.  Fix a file with "clang-format -i FILE".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null && [ -z "${CLANG_FORMAT:-}" ]; then
  "$root/scripts/deps.sh"
fi
if ! command -v "$clang_format" >/dev/null; then
  echo "format-check: $clang_format not found (scripts/deps.sh installs it)" >&2
  exit 2
fi
if ! files_list=$(git ls-files -z -- '*.cpp' '*.cc' '*.cxx' '*.c' '*.h' '*.hpp' | tr '\0' '\n'); then
  echo "format-check: $root is not a git checkout; the tracked files are unknown" >&2
  exit 2
fi
mapfile -t files <<<"$files_list"
bad=()
for f in "${files[@]}"; do
  [ -n "$f" ] || continue
  if ! "$clang_format" --style=file --dry-run -Werror "$f" >/dev/null 2>&1; then
    bad+=("$f")
  fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format-check: ${#bad[@]} file(s) do not follow .clang-format ($("$clang_format" --version)):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
# clang-format is for C++ only: run over a CMake file it glues comments to
# their hash ("#run - time selection").  Such a file fails here.  Lines
# inside a bracket argument ([[ ... ]], source that CMake compiles) are
# not comments and are skipped.
mapfile -t cmake_files < <(git ls-files -- '*CMakeLists.txt' '*.cmake' '*.cmake.in')
mangled=()
for f in "${cmake_files[@]}"; do
  [ -n "$f" ] || continue
  if awk '/\[\[/ { inside = 1 } !inside && /^#[^ #![]/ { found = 1 } /\]\]/ { inside = 0 }
          END { exit !found }' "$f"; then
    mangled+=("$f")
  fi
done
if [ ${#mangled[@]} -gt 0 ]; then
  echo "format-check: CMake file(s) that look run through clang-format (comments glued to '#'):" >&2
  printf '  %s\n' "${mangled[@]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files follow .clang-format; ${#cmake_files[@]} CMake files untouched by it"
