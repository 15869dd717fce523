#!/usr/bin/env bash
# What a look at the inbox costs: connect, sign in, STATUS, EXAMINE, SEARCH, FETCH and LOGOUT against a loopback IMAP server.
cd "$(dirname "$0")/.." && exec node bench/mail.mjs "$@"
