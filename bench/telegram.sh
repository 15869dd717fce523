#!/usr/bin/env bash
# The Telegram kit's size and its load and start time in the real chat window.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/telegram.mjs "$@"
