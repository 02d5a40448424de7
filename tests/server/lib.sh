# shellcheck shell=bash
# Inside the test machine (tests/server/vm): the appliance's boot, and the
# helpers that a script uses to act as a client host.
#
#   appliance_boot STAGE   image, volumes, demo data, client hosts, NFS server
#   nfs_restart            exportfs -ra, as the appliance does after a change
#   on HOST CMD...         runs CMD in client HOST's network (c2, c3, c4)
#   as UID CMD...          runs CMD as UID:UID without other groups
#
# Addresses: the server 10.0.0.1 on bridge br0; clients c2 10.0.0.2,
# c3 10.0.0.3, c4 10.0.0.4, each in a network namespace of its own.

readonly server_ip=10.0.0.1
readonly client_hosts=(c2 c3 c4)

say() { printf 'guest: %s\n' "$*"; }

# The build's appliance image over the root, as tests/sandbox does it.
install_stage() {
  tar -C "$1" -cf - . | tar -C / -xpf - --keep-directory-symlink
  mkdir -p /etc/nfs /etc.defaults /usr/veko/etc /var/lib/nfs
  ldconfig
}

# An ext4 file system on a sparse image, mounted at DIR.
make_volume() {
  local dir=$1 image=/tmp/${1//\//_}.img
  truncate -s 256M "$image"
  mkfs.ext4 -q -F -E nodiscard,lazy_itable_init=1 "$image"
  mkdir -p "$dir"
  mount -o loop "$image" "$dir"
}

make_client_hosts() {
  ip link set lo up
  ip link add br0 type bridge
  ip addr add "$server_ip/24" dev br0
  ip link set br0 up
  local host n
  for host in "${client_hosts[@]}"; do
    n=${host#c}
    ip netns add "$host"
    ip link add "v$host" type veth peer name eth0 netns "$host"
    ip link set "v$host" master br0 up
    ip -n "$host" addr add "10.0.0.$n/24" dev eth0
    ip -n "$host" link set lo up
    ip -n "$host" link set eth0 up
  done
}

# The NFS server as the appliance starts it: the control file system, the port
# mapper, the tables, the mount daemon and the kernel server's threads; NFSv4
# only when the service settings enable it. Short NFSv4 grace and lease times
# let a fresh server take new opens soon.
start_nfs_server() {
  mount -t nfsd nfsd /proc/fs/nfsd
  mkdir -p /run/rpcbind /var/lib/nfs/rpc_pipefs /var/lib/nfs/v4recovery
  mount -t rpc_pipefs rpc_pipefs /var/lib/nfs/rpc_pipefs
  rpcbind -w
  exportfs -ra
  rpc.mountd
  local versions=()
  grep -qx 'nfsv4_enable=yes' /etc/nfs/veko_nfs_conf || versions=(-N 4)
  echo 10 > /proc/fs/nfsd/nfsv4gracetime
  echo 10 > /proc/fs/nfsd/nfsv4leasetime
  rpc.nfsd "${versions[@]}" 8
}

nfs_restart() { exportfs -ra; }

appliance_boot() {
  local stage=$1
  hostname nas
  echo "127.0.0.1 localhost" > /etc/hosts
  echo "$server_ip nas.example.com nas" >> /etc/hosts
  modprobe -a loop ext4 bridge veth || return 1
  install_stage "$stage" || return 1
  make_volume /volume1 && make_volume /volumeUSB1 && make_volume /volumeUSB2 || return 1
  # The demo's data, before the server's module makes /proc/fs/nfsd.
  # shellcheck source=../../scripts/lib/appliance.sh
  source "$project/scripts/lib/appliance.sh"
  setup_appliance || return 1
  touch /etc/exports
  modprobe -a nfsd nfsv3 nfsv4 || return 1
  make_client_hosts || return 1
  start_nfs_server || return 1
  say "appliance up: $(uname -r), volumes $(findmnt -n -o TARGET -t ext4 | tr '\n' ' ')"
}

on() { local host=$1; shift; nsenter --net="/run/netns/$host" "$@"; }

as() { local id=$1; shift; setpriv --reuid "$id" --regid "$id" --clear-groups "$@"; }
