#!/usr/bin/env bash
# The companion's memory under an hour of use (or MINUTES) on a virtual desktop.
# Usage: bench/soak.sh [MINUTES]
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/soak.mjs "$@"
