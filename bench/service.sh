#!/usr/bin/env bash
# Requests per second of tavi-service for `state` and `chat` (scripted backend), 1 and 16
# clients on loopback, on kept connections and (for `state`) on a new connection per request.
# The service runs pinned to one core, the clients on others.
# Usage: bench/service.sh [SECONDS]   (TAVI_BUILD names the build folder, "build" by default;
# TAVI_SERVICE_BINARY runs another service binary against the same client)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TAVI_BUILD:-build}"
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavi-service tavi-bench-service >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/tavi-service-bench.XXXXXX")"
pin=(); client_pin=()
if command -v taskset >/dev/null && [ "$(nproc)" -ge 2 ]; then
  pin=(taskset -c 0); client_pin=(taskset -c "1-$(( $(nproc) > 5 ? 4 : $(nproc) - 1 ))")
fi
"${pin[@]}" "${TAVI_SERVICE_BINARY:-$build/tavi-service}" --listen 127.0.0.1:0 --db "$work/bench.db" --settings "$work/none.json" --scripted \
  >"$work/out" 2>"$work/err" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do grep -q '^tavi-service: http' "$work/out" && break; sleep 0.05; done
address="$(sed -n 's/^tavi-service: //p' "$work/out")"
[ -n "$address" ] || { cat "$work/err" >&2; exit 1; }
echo "tavi-service at $address, ${pin[*]:-unpinned}"
"${client_pin[@]}" "$build/tavi-bench-service" "$address" "${1:-3}"
