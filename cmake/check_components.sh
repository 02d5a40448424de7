#!/bin/bash
# An appliance image made of the runtime, dev and tool components holds the
# library, its development files and the tool, and none of the platform
# stand-ins or the stand-in parser; the standins component holds just those,
# and standins-dev the core library's development files.
#
#   check_components.sh BUILD_DIR LIBDIR
set -euo pipefail
build=$1 libdir=$2
image=$(mktemp -d /tmp/vekonfs-image.XXXXXX)
trap 'rm -rf "$image"' EXIT
install() { # install DIR COMPONENT...
  local dir=$1 comp; shift
  for comp in "$@"; do
    DESTDIR=$dir cmake --install "$build" --component "$comp" --prefix /usr >/dev/null
  done
  (cd "$dir" && find . ! -type d | sed 's|^\.||' | sort)
}
listing() { sed "s|@LIBDIR@|$libdir|" | sort; }
same() { # same WHAT GOT WANT: fails showing the difference
  [ "$2" = "$3" ] && return
  echo "$1 install:"; diff <(echo "$3") <(echo "$2") || true; exit 1
}

appliance=$(install "$image/appliance" runtime dev tool)
want=$(listing <<'LIST'
/usr/@LIBDIR@/libvekonfs.so.6.0.0
/usr/@LIBDIR@/libvekonfs.so.6
/usr/@LIBDIR@/libvekonfs.so
/usr/@LIBDIR@/pkgconfig/vekonfs.pc
/usr/@LIBDIR@/cmake/vekonfs/vekonfsConfig.cmake
/usr/@LIBDIR@/cmake/vekonfs/vekonfsConfigVersion.cmake
/usr/@LIBDIR@/cmake/vekonfs/vekonfsTargets.cmake
/usr/include/vekonfs.h
/usr/bin/vekonfs
/usr/share/man/man1/vekonfs.1
LIST
)
# The export set's per-configuration file is named for the build type.
got=$(grep -v '/vekonfsTargets-[a-z]*\.cmake$' <<<"$appliance")
same "the runtime, dev and tool components" "$got" "$want"
standins=$(install "$image/standins" standins | sed -E 's/\.so(\.6)?$/.so/' | sort -u)
want=$(listing <<'LIST'
/etc/nfs/veko_nfs_conf
/lib/libexportent.so
/usr/@LIBDIR@/libvekocore.so
/usr/@LIBDIR@/libvekosdk.so
/usr/@LIBDIR@/libvekostoragecore.so
/usr/@LIBDIR@/libhwcontrol.so
LIST
)
same "the standins component" "$standins" "$want"
standins_dev=$(install "$image/standins-dev" standins-dev)
want=$(listing <<'LIST'
/usr/include/vekocore.h
/usr/@LIBDIR@/pkgconfig/vekocore.pc
/usr/@LIBDIR@/libvekocore.so
/usr/@LIBDIR@/libvekosdk.so
/usr/@LIBDIR@/libvekostoragecore.so
LIST
)
same "the standins-dev component" "$standins_dev" "$want"
echo "appliance image: $(wc -l <<<"$appliance") files, no stand-in"
