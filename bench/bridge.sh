#!/usr/bin/env bash
# Page bridge round-trip benchmark on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/bridge.mjs "$@"
