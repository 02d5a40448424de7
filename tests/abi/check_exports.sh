#!/bin/bash
# The library exports exactly the listed functions and data, and carries its SONAME.
set -euo pipefail
lib=$1 expected=$2
soname=$(objdump -p "$lib" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libvekonfs.so.6" ] || { echo "SONAME is '$soname'"; exit 1; }
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort -u)
want=$(sort -u "$expected")
if [ "$actual" != "$want" ]; then
  diff <(echo "$want") <(echo "$actual") | sed 's/^</missing:/; s/^>/unexpected:/'
  exit 1
fi
echo "exports match ($(echo "$want" | wc -l) symbols)"
