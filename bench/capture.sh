#!/usr/bin/env bash
# Capture of the screen to base64 JPEG, and the pointer flight's duration against its plan,
# on a virtual desktop of 1920 x 1080. Usage: bench/capture.sh [RUNS]
# (TAVI_BUILD names the build folder, "build" by default.)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TAVI_BUILD:-build}"
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -G Ninja >/dev/null
if ! cmake --build "$build" --target tavi-bench-capture >/dev/null; then
  echo "bench/capture.sh: no target tavi-bench-capture; include bench/capture.cmake in CMakeLists.txt" >&2
  exit 1
fi
scripts/xsession --size 1920x1080 "$build/tavi-bench-capture" "${1:-30}"
