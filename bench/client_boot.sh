#!/usr/bin/env bash
# Chat page boot benchmark on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/client_boot.mjs "$@"
