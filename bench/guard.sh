#!/usr/bin/env bash
# What the second factor costs the service: state requests with and without protection.
cd "$(dirname "$0")/.." && exec node bench/guard.mjs "$@"
