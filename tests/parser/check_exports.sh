#!/bin/sh
# The parser module defines exactly setexportent, getexportent, endexportent, exportentrejected and exportentreported.
set -eu
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sort | tr '\n' ' ')
[ "$actual" = "endexportent exportentrejected exportentreported getexportent setexportent " ] || { echo "exported: $actual"; exit 1; }
echo "exports match"
