#!/bin/bash
# The exported ABI of libvekonfs.so.6 against its baseline in this folder,
# with libabigail: only the exported functions and data and the types they
# reach through include/vekonfs.h count.
#
#   abi.sh check  LIB BASELINE   fails on any change that is not an addition
#   abi.sh update LIB BASELINE   writes the baseline from LIB (see README)
set -euo pipefail
mode=$1 lib=$2 baseline=$3
src=$(cd "$(dirname "$0")/../.." && pwd)
# Functions the export list keeps local are no part of the ABI, and neither
# are types declared outside the public header: the baseline keeps those as
# bare declarations (the platform's containers, opaque in the header).
scope=(--exported-interfaces-only)

case "$mode" in
  update)
    abidw --headers-dir "$src/include" --drop-private-types "${scope[@]}" --no-show-locs --no-corpus-path --no-comp-dir-path \
      --no-elf-needed --no-parameter-names --type-id-style hash "$lib" |
      sed "s|path='$src/|path='|" > "$baseline"
    echo "wrote $baseline"
    ;;
  check)
    # Added functions and data are compatible: leave them out of the verdict.
    if ! report=$(abidiff "${scope[@]}" --no-added-syms "$baseline" "$lib"); then
      echo "the exported ABI of $lib differs from $baseline:"
      abidiff "${scope[@]}" "$baseline" "$lib" || true
      echo "a deliberate change? see tests/abi/README"
      exit 1
    fi
    if ! additions=$(abidiff "${scope[@]}" "$baseline" "$lib"); then
      echo "compatible additions to the exported ABI (update the baseline with them, see tests/abi/README):"
      echo "$additions"
    fi
    echo "exported ABI matches $(basename "$baseline")"
    ;;
  *) echo "usage: abi.sh check|update LIB BASELINE" >&2; exit 2 ;;
esac
