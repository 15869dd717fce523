#!/usr/bin/env bash
# What a page keeps per repetition of one of its operations, on a virtual desktop.
# Usage: bench/kept.sh N [--window W] [--setup SCRIPT] label=script ...
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/kept.mjs "$@"
