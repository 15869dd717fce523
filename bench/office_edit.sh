#!/usr/bin/env bash
# An office edit of a 2 MB workbook and a local command from Enter to done, in the real panel.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/office_edit.mjs "$@"
