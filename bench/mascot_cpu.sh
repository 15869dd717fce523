#!/usr/bin/env bash
# CPU of the resting mascot on a virtual desktop. Usage: bench/mascot_cpu.sh [seconds per case]
cd "$(dirname "$0")/.." || exit 1
exec scripts/xsession node bench/mascot_cpu.mjs "$@"
