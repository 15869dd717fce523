#!/usr/bin/env bash
# CPU of the resting 3D star against the flat star and the floor on a virtual desktop.
# Usage: bench/solid_cpu.sh [seconds per case] [rounds] [--before PROGRAM]
cd "$(dirname "$0")/.." || exit 1
exec scripts/xsession node bench/solid_cpu.mjs "$@"
