#!/usr/bin/env bash
# Memory benchmark on a virtual desktop, for the default build and each switch; the default
# also after REST_SECONDS (150 unless set) at rest.
cd "$(dirname "$0")/.." || exit 1
exec scripts/xsession bash -c '
  REST_SECONDS=${REST_SECONDS:-150} node bench/memory.mjs "default (shared web process, sandbox on, no GPU compositing)"
  TAVI_SANDBOX=0 node bench/memory.mjs "sandbox off"
  TAVI_ACCELERATED=1 node bench/memory.mjs "GPU compositing on"
  TAVI_SHARED_PROCESS=0 node bench/memory.mjs "one web process per window"
'
