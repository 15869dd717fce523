#!/usr/bin/env bash
# One pass of the reminder check with 500 reminders, in the real chat window.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/reminders.mjs "$@"
