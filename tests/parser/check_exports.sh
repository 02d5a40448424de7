#!/bin/sh
# The parser module defines exactly setexportent, getexportent, endexportent and exportentrejected.
set -eu
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$actual" = "endexportent exportentrejected getexportent setexportent " ] || { echo "exported: $actual"; exit 1; }
echo "exports match"
