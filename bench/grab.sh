#!/usr/bin/env bash
# Alt+Shift+X to the selected text in the quick panel, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/grab.mjs "$@"
