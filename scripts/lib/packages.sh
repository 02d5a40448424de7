# The Debian packages that building, testing and the demo need, and the step
# that installs the missing ones. Sourced by scripts/test and scripts/demo.
#
#   vekonfs_ensure_packages CALLER   (CALLER names the script in messages)

vekonfs_packages=(cmake ninja-build g++ gcc g++-multilib pkg-config libgtest-dev libgmock-dev googletest
  libbenchmark-dev nfs-kernel-server nfs-common libnfsidmap-dev krb5-user libkrb5-dev
  libcli11-dev nlohmann-json3-dev clang libclang-rt-14-dev gnuplot-nox util-linux tar doxygen
  abigail-tools dpkg-dev lintian file binutils python3 python3-pytest python3-mypy
  qemu-system-x86 linux-image-amd64 busybox-static cpio krb5-kdc krb5-admin-server)

vekonfs_ensure_packages() {
  local caller=$1 p
  local missing=()
  for p in "${vekonfs_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "$caller: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "$caller: these packages are missing; install them as root: ${missing[*]}" >&2
    exit 1
  fi
}
