#!/usr/bin/env bash
# Start-up benchmark on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/startup.mjs "$@"
