#!/usr/bin/env bash
# A 10 MB phone-folder upload from the quick panel against plain curl, on a virtual desktop.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/phone_upload.mjs "$@"
