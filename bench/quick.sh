#!/usr/bin/env bash
# Enter to answer drawn in the quick panel, local and through the service, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/quick.mjs "$@"
