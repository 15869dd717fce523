#!/usr/bin/env bash
# The quick panel's own cost per screen-task step, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/screen_step.mjs "$@"
