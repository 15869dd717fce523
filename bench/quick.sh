#!/usr/bin/env bash
# Enter to answer drawn in the quick panel for a local answer, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/quick.mjs "$@"
