#!/usr/bin/env bash
# One workspace sync round with 500 threads a side, and the service's sync requests per second.
cd "$(dirname "$0")/.." && exec node bench/sync.mjs "$@"
