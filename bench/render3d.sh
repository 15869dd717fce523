#!/usr/bin/env bash
# Live 3D mascot benchmark on a virtual desktop: cost per drawn frame at rest and in motion.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/render3d.mjs "$@"
