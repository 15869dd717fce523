#!/usr/bin/env bash
# Mesh benchmark on a virtual desktop: script load, decode and upload of both body meshes.
cd "$(dirname "$0")/.." && exec scripts/xsession node bench/mesh.mjs "$@"
