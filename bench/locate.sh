#!/usr/bin/env bash
# The file search over a generated tree of 75 000 entries against find and fdfind over the same tree.
# Usage: bench/locate.sh [RUNS]   (TAVI_BUILD names the build folder, "build" by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TAVI_BUILD:-build}"
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -G Ninja >/dev/null
if ! cmake --build "$build" --target tavi-bench-locate >/dev/null; then
  echo "bench/locate.sh: no target tavi-bench-locate; include bench/CMakeLists.txt in CMakeLists.txt" >&2
  exit 1
fi
root="$(mktemp -d "${TMPDIR:-/tmp}/tavi-locate-bench.XXXXXX")"
trap 'rm -rf "$root"' EXIT
"$build/tavi-bench-locate" tree "$root"
"$build/tavi-bench-locate" time "$root" "${1:-9}"
