#!/bin/sh
# The parser module defines exactly setexportent, getexportent and endexportent.
set -eu
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$actual" = "endexportent getexportent setexportent " ] || { echo "exported: $actual"; exit 1; }
echo "exports match"
