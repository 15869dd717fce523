#!/usr/bin/env bash
# The sixty local tools on their samples and the skill store with every card, in the real chat window.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/tools.mjs "$@"
