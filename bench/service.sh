#!/usr/bin/env bash
# Requests per second of tavi-service for `state` and `chat` (scripted backend), 1, 16 and 64
# clients on loopback, on kept connections and (for `state`) on a new connection per request:
# on a SQLite file, then on a throw-away PostgreSQL server with one and with two service
# processes sharing it. Each service process runs pinned to a core of its own, the clients and
# the database server on others.
# Usage: bench/service.sh [SECONDS]   (TAVI_BUILD names the build folder, "build" by default;
# TAVI_SERVICE_BINARY runs another service binary against the same client; TAVI_BENCH_STORES
# picks among "sqlite postgres postgres-2")
set -euo pipefail
cd "$(dirname "$0")/.."
build="${TAVI_BUILD:-build}"
[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] || cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target tavi-service tavi-bench-service >/dev/null
work="$(mktemp -d "${TMPDIR:-/tmp}/tavi-service-bench.XXXXXX")"
cores=$(nproc)
pins=(); client_pin=(); db_pin=()
if command -v taskset >/dev/null && [ "$cores" -ge 4 ]; then
  # services on 0 and 1, clients on 2-5, the database server on what is left (or with the clients)
  pins=("taskset -c 0" "taskset -c 1")
  client_pin=(taskset -c "2-$(( cores > 6 ? 5 : cores - 1 ))")
  db_pin=(taskset -c "$(( cores > 7 ? 6 : 2 ))-$(( cores > 9 ? 9 : cores - 1 ))")
fi
servers=()
pg=""  # the server's folder, beside $work: its owner may be another user
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  [ -n "$pg" ] && scripts/pg-cluster stop "$pg" >/dev/null 2>&1
  rm -rf "$work" $pg
}
trap cleanup EXIT

# Starts one service process on DB; adds its address to $addresses.
start() {
  local n=$1 db=$2 pin=(${pins[$1]:-})
  "${pin[@]}" "${TAVI_SERVICE_BINARY:-$build/tavi-service}" --listen 127.0.0.1:0 --db "$db" \
    --settings "$work/none.json" --scripted >"$work/out$n" 2>"$work/err$n" &
  servers+=($!)
  for _ in $(seq 200); do grep -q '^tavi-service: http' "$work/out$n" && break; sleep 0.05; done
  local address; address="$(sed -n 's/^tavi-service: //p' "$work/out$n")"
  [ -n "$address" ] || { cat "$work/err$n" >&2; exit 1; }
  addresses="${addresses:+$addresses,}$address"
}
stop_all() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true; done
  servers=()
}

echo "cores: $cores; services on ${pins[*]:-any core}, clients ${client_pin[*]:-anywhere}, database server ${db_pin[*]:-anywhere}"
for store in ${TAVI_BENCH_STORES:-sqlite postgres postgres-2}; do
  addresses=""
  case $store in
  sqlite) start 0 "$work/bench.db" ;;
  postgres | postgres-2)
    if [ -z "$pg" ]; then
      pg="$(mktemp -d "${TMPDIR:-/tmp}/tavi-bench-pg.XXXXXX")"
      # Durable as SQLite is here: fsync on, commits not waited for (synchronous=NORMAL).
      server="$("${db_pin[@]}" scripts/pg-cluster start "$pg" --durable)"
    fi
    db="${server/\/postgres\?//bench_$RANDOM?}"
    psql "$server" -qAtc "CREATE DATABASE $(sed 's|.*///\([^?]*\)?.*|\1|' <<<"$db")"
    start 0 "$db"
    [ "$store" = postgres-2 ] && start 1 "$db"
    ;;
  *) echo "unknown store $store" >&2; exit 2 ;;
  esac
  echo
  echo "== $store: $addresses"
  "${client_pin[@]}" "$build/tavi-bench-service" "$addresses" "${1:-3}"
  stop_all
done
