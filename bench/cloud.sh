#!/usr/bin/env bash
# The cloud proxy's overhead over bare curl, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/cloud.mjs "$@"
