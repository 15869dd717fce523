#!/usr/bin/env bash
# What the confirm-then-run path of an outside service costs: prepare and execute against a loopback API.
cd "$(dirname "$0")/.." && exec node bench/connectors.mjs "$@"
