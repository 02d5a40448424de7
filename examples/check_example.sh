#!/bin/bash
# Builds the example against the libvekonfs installed at the real paths —
# once through pkg-config, once through find_package — and runs both builds on
# a small appliance. Run inside the appliance sandbox (tests/sandbox/sandbox),
# where the image under test is laid over /.
#
#   check_example.sh [CFLAGS]   e.g. -m32 for the 32-bit image
set -euo pipefail
[ -n "${VEKONFS_SANDBOX:-}" ] || { echo "check_example.sh: run me in the appliance sandbox" >&2; exit 2; }
src=$(cd "$(dirname "$0")" && pwd)
cflags=${1:-}
# The 32-bit image keeps its libraries in lib32, where neither pkg-config nor
# Debian's CMake looks by itself.
cmake_args=()
if [[ " $cflags " == *" -m32 "* ]]; then
  export PKG_CONFIG_PATH=/usr/lib32/pkgconfig
  cmake_args=(-Dvekonfs_DIR=/usr/lib32/cmake/vekonfs)
fi
work=$(mktemp -d /tmp/example.XXXXXX)

# The appliance: two shares on a USB disk (so all three tables take the
# rules), the ID-mapping settings and a keytab.
mkdir -p /volumeUSB1/media /volumeUSB1/media2 /usr/veko/etc /etc.defaults /etc/nfs
printf '[media]\npath=/volumeUSB1/media\nreadonly=no\n\n[media2]\npath=/volumeUSB1/media2\nreadonly=no\n' \
  > /usr/veko/etc/shares.conf
printf '[/volumeUSB1]\npart=1\n' > /usr/veko/etc/extdev.conf
printf 'supportNFSKerberos=yes\n' > /etc.defaults/vekoinfo.conf
printf '[General]\nDomain = example.lan\n\n[Mapping]\nNobody-User = nobody\nNobody-Group = nogroup\n' > /etc/idmapd.conf
rm -f /etc/exports /etc/exports_veko /etc/exports_map
printf 'addent -password -p nfs/nas.example.lan@EXAMPLE.LAN -k 3 -e aes256-cts-hmac-sha1-96\nsecret\nwkt %s\nquit\n' \
  "$work/nfs.keytab" | ktutil >/dev/null

# The pkg-config build also checks that the example frees all it gets.
# shellcheck disable=SC2086 # CFLAGS are words
cc $cflags -fsanitize=address,undefined -fno-omit-frame-pointer -std=c11 -Wall -Wextra -Werror -o "$work/manage_share.pc" "$src/manage_share.c" \
  $(pkg-config --cflags --libs vekonfs)
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_C_FLAGS="$cflags" "${cmake_args[@]}" >/dev/null
cmake --build "$work/build" >/dev/null

expect() { # expect OUTPUT LINE...
  local out=$1 line; shift
  for line in "$@"; do
    grep -qxF -- "$line" <<<"$out" || { echo "missing line: $line"; echo "$out"; exit 1; }
  done
}
for program in "$work/manage_share.pc" "$work/build/manage_share"; do
  rm -f /etc/exports /etc/exports_veko /etc/exports_map
  out=$("$program" media /volumeUSB1/media /volumeUSB1/media2 "$work/nfs.keytab")
  expect "$out" "/etc/exports: /volumeUSB1/media" "  192.168.10.0/24 read-write, root as uid 1024, sync" \
    "  * read-only, all as uid 1025, async" "/etc/exports_veko: /volumeUSB1/media" \
    "/etc/exports_map: /volumeUSB1/media" "moved /volumeUSB1/media to /volumeUSB1/media2" \
    "/etc/exports: no rules for /volumeUSB1/media" "/etc/exports: /volumeUSB1/media2" \
    "ID-mapping domain: example.lan" "  3 nfs/nas.example.lan@EXAMPLE.LAN (aes256-cts-hmac-sha1-96)" \
    "a relative path is refused: error 0x0D00" "static map: nfs/client.example.lan@EXAMPLE.LAN = root"
  grep -q '^/volumeUSB1/media2[[:space:]]' /etc/exports_map || { echo "the move missed /etc/exports_map"; exit 1; }
  echo "$program: ok"
done
