#!/usr/bin/env bash
# Streamed and whole answers from a slow OpenAI-compatible backend (time to the first byte,
# whole time, memory per answer, a request thread held), then what counting for /metrics
# costs `state`: requests per second of one service with --metrics and one without.
# Usage: bench/openai_stream.sh [SECONDS]   (TAVI_BUILD names the build folder, "build" by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TAVI_BUILD:-build}"
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavi-service tavi-bench-service >/dev/null
TAVI_BUILD="$build" node bench/openai_stream.mjs

work="$(mktemp -d "${TMPDIR:-/tmp}/tavi-metrics-bench.XXXXXX")"
servers=()
trap 'for p in "${servers[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
pin=(); client_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 3 ]; then
  pin=(taskset -c 0); client_pin=(taskset -c "1-$(( $(nproc) > 5 ? 4 : $(nproc) - 1 ))")
fi
start() {  # name, flags…  (not in a subshell: the trap stops what it starts)
  local name="$1"; shift
  "${pin[@]}" "$build/tavi-service" --listen 127.0.0.1:0 --db "$work/$name.db" --settings "$work/none.json" --scripted "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  servers+=("$!")
}
address_of() {
  for _ in $(seq 100); do grep -q '^tavi-service: http' "$work/$1.out" && break; sleep 0.05; done
  sed -n 's/^tavi-service: //p' "$work/$1.out"
}
start off
start on --metrics
off="$(address_of off)"
on="$(address_of on)"
[ -n "$off" ] && [ -n "$on" ] || { cat "$work"/*.err >&2; exit 1; }
echo
echo "state, requests per second with /metrics counting off and on (service ${pin[*]:-unpinned}), three rounds alternating:"
for round in 1 2 3; do
  for which in off on; do
    address="$off"; [ "$which" = on ] && address="$on"
    "${client_pin[@]}" "$build/tavi-bench-service" "$address" "${1:-2}" |
      awk -v w="$which" '$1 == "state" && $2 == "kept" { print w, $3, $4 }' >>"$work/rounds"
  done
done
printf '%-8s %8s %12s %12s %12s\n' counting clients round1 round2 round3
for which in off on; do
  for clients in 1 16; do
    awk -v w="$which" -v c="$clients" '$1 == w && $2 == c { r = r sprintf(" %12.0f", $3) } END { printf "%-8s %8d%s\n", w, c, r }' "$work/rounds"
  done
done
