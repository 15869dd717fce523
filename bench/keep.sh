#!/usr/bin/env bash
# The figures that must not get worse, in one run: start-up to the mascot's first paint, the
# bridge's round trip, cloud_api over bare curl, locate against find and fdfind, and the quick
# question. Each is printed beside the range measured before on this kind of machine.
# Usage: bench/keep.sh   (TAVI_BUILD names the build folder, "build" by default)
set -uo pipefail
cd "$(dirname "$0")/.."
out="$(mktemp -d "${TMPDIR:-/tmp}/tavi-keep.XXXXXX")"
trap 'rm -rf "$out"' EXIT

step() {
  local name="$1" was="$2"
  shift 2
  echo "== $name (before: $was)"
  if "$@" >"$out/$name" 2>&1; then grep -v '^\s*$' "$out/$name"; else echo "FAILED:"; tail -20 "$out/$name"; fi
}

step startup "301-309 ms to the mascot's first paint" bench/startup.sh 7
step bridge "p50 0.40-0.60 ms" bench/bridge.sh 10000
step cloud "+0.4-1.2 ms over bare curl" bench/cloud.sh 100
step locate "0.9-1.15 x find" bench/locate.sh 9
step quick "49-77 ms through three relayed calls" bench/quick.sh 200 50

echo "== summary: now against before"
grep -h 'first paint' "$out/startup" | sed 's/^/  startup  /'
grep -h 'round trip' "$out/bridge" | sed 's/^/  bridge   /'
grep -h 'added' "$out/cloud" | sed 's/^/  cloud    /'
grep -h '^ratio' "$out/locate" | sed 's/^/  locate   /'
grep -h 'quick panel' "$out/quick" | sed 's/^/  quick    /'
