#!/usr/bin/env bash
# Documents made in the real chat window with the real kits, and the kits' load on first use.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/documents.mjs "$@"
