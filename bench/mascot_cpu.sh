#!/usr/bin/env bash
# CPU of the resting mascot against its floor on a virtual desktop.
# Usage: bench/mascot_cpu.sh [seconds per case] [rounds]
cd "$(dirname "$0")/.." || exit 1
exec scripts/xsession node bench/mascot_cpu.mjs "$@"
