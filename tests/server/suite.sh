# shellcheck shell=bash
# The end-to-end cases: rules set through the vekonfs tool, exportfs -ra as
# the appliance runs it, then what a client host can do on a fresh mount.
# Run inside the test machine: tests/server/vm -- tests/server/suite.sh
#
# One table, read top to bottom; each line is one of
#   set PATH RULE...                  vekonfs rules set, then exportfs -ra
#   move OLD NEW                      the share's folder and registry entry move, then
#                                     vekonfs rules move and exportfs -ra
#   hold HOST VERS PATH               a mount that stays while later lines run
#   held HOST EXPECT                  root creates a file through the held mount,
#                                     which is then released
#   check HOSTS VERS UID ACTION PATH EXPECT [MOUNT_OPTIONS]
#   kerberos                          the KDC, the keytab (installed by the library)
#                                     and the GSS daemons come up (kerberos.sh)
#   idmap ARG...                      vekonfs idmap, then the server's GSS daemon
#                                     restarts to read /etc/idmapd.conf
# HOSTS and VERS may list several, comma-separated; each pair is a case.
# ACTION create: UID creates a file; EXPECT is its owner as the server's disk
#   has it, or ro (read-only file system) or denied (permission refused).
# ACTION list: UID lists the folder; EXPECT ok or denied.
# EXPECT nomount: the server refuses the mount itself.
# Anonymous ids: the library writes anonuid=1025,anongid=100 unless a rule
# names its own.
source "$project/tests/server/lib.sh"
source "$project/tests/server/kerberos.sh"
set -u

cases() {
  cat <<'EOF_CASES'
# A host rule and a network rule on one share: each client gets its own.
set /volume1/photo 10.0.0.2(rw,sync,no_root_squash) 10.0.0.0/24(rw,sync)
check c2 3,4.2 0 create /volume1/photo 0:0
check c3,c4 3,4.2 0 create /volume1/photo 1025:100
check c3 3,4.2 1000 create /volume1/photo 1000:1000
# Only the hosts named: read-write with all_squash, read-only, and a host no rule names.
set /volumeUSB1/usbshare 10.0.0.2(rw,sync,all_squash,anonuid=1024) 10.0.0.3(ro,sync)
check c2 3,4.2 1000 create /volumeUSB1/usbshare 1024:100
check c2 3,4.2 0 create /volumeUSB1/usbshare 1024:100
check c3 3,4.2 0 create /volumeUSB1/usbshare ro
check c3 3,4.2 1000 list /volumeUSB1/usbshare ok
check c4 3,4.2 0 list /volumeUSB1/usbshare nomount
# A read-only share: the library makes every client read-only.
set /volume1/archive 10.0.0.0/24(rw,sync,no_root_squash)
check c2 3,4.2 0 create /volume1/archive ro
check c2 3,4.2 0 list /volume1/archive ok
# secure (the default) refuses a client's unprivileged port; insecure takes it.
set /volumeUSB2/stick 10.0.0.2(rw,sync,no_root_squash) 10.0.0.3(rw,sync,insecure,no_root_squash)
check c2 3,4.2 0 create /volumeUSB2/stick 0:0
check c2 3,4.2 0 list /volumeUSB2/stick nomount noresvport
check c3 3,4.2 0 create /volumeUSB2/stick 0:0 noresvport
# Rewriting another share's rules leaves a client's mount of this one working.
hold c2 4.2 /volume1/photo
hold c3 3 /volume1/photo
set /volume1/archive 10.0.0.3(ro,sync)
set /volumeUSB2/stick 10.0.0.4(rw,sync)
held c2 0:0
held c3 1025:100
check c2 3,4.2 0 list /volume1/archive nomount
check c4 3,4.2 0 create /volumeUSB2/stick 1025:100
# A move: the rules follow the folder to its new path, the old path is gone.
move /volume1/photo /volume1/pictures
check c2 3,4.2 0 create /volume1/pictures 0:0
check c3 3,4.2 0 create /volume1/pictures 1025:100
check c2 3,4.2 0 list /volume1/photo nomount
# Kerberos: each flavour a rule names mounts, sec=sys is refused where only
# Kerberos is named. The static map of /etc/idmapd.conf, as the library writes
# it, makes a client's machine principal a local user; a principal no map
# names is anonymous. (The appliance's own GSS method is not in Debian's
# libnfsidmap, so the methods are set to the static map alone. The map is set
# before the first Kerberos mount: a client keeps its GSS context, and the
# identity the server gave it, across mounts.)
kerberos
idmap set gss-methods=static
idmap static add host/c2.example.com@EXAMPLE.COM=alice
set /volume1/pictures 10.0.0.2(rw,sync,no_root_squash,sec=krb5:krb5i:krb5p) 10.0.0.3(rw,sync,sec=krb5)
check c2,c3 3,4.2 0 list /volume1/pictures nomount sec=sys
check c2 3,4.2 0 create /volume1/pictures alice:alice sec=krb5
check c2 3,4.2 0 create /volume1/pictures alice:alice sec=krb5i
check c2 3,4.2 0 create /volume1/pictures alice:alice sec=krb5p
check c3 3,4.2 0 create /volume1/pictures 1025:100 sec=krb5
check c3 4.2 0 list /volume1/pictures nomount sec=krb5p
EOF_CASES
}

failures=0 passes=0
declare -A held_vers held_path

fail() { failures=$((failures + 1)); echo "FAIL: $*"; }
pass() { passes=$((passes + 1)); echo "ok:   $*"; }

exports_reload() {
  local out
  out=$(exportfs -ra 2>&1 | grep -v -e subtree_check -e 'Assuming default' -e 'NOTE: this default')
  [ -z "$out" ] || echo "$out"
}

mount_options() { # VERS [EXTRA]
  local o="vers=$1,retry=0,soft,timeo=50,retrans=1"
  [ "$1" = 3 ] && o+=",nolock"
  [ -n "${2:-}" ] && o+=",$2"
  echo "$o"
}

# Runs ACTION as UID in MNT (the client's view of the server's PATH) and
# prints what came of it in the table's terms.
act() { # UID ACTION MNT PATH
  local uid=$1 action=$2 mnt=$3 path=$4 out name
  case "$action" in
    create)
      name=f.$RANDOM.$uid
      if out=$(as "$uid" timeout 60 touch "$mnt/$name" 2>&1); then
        stat -c %u:%g "$path/$name"
        rm -f "$path/$name"
        return
      fi ;;
    list) out=$(as "$uid" timeout 60 ls "$mnt" 2>&1) && { echo ok; return; } ;;
  esac
  case "$out" in
    *"Read-only file system"*) echo ro ;;
    *"Permission denied"* | *"Operation not permitted"*) echo denied ;;
    *) echo "error: $out" ;;
  esac
}

check_one() { # HOST VERS UID ACTION PATH EXPECT [OPTS]
  local host=$1 vers=$2 uid=$3 action=$4 path=$5 expect=$6 opts=${7:-} got out
  local mnt=/mnt/$host what="$host NFSv$vers uid $uid $action $path${opts:+ ($opts)}"
  mkdir -p "$mnt"
  if ! out=$(on "$host" timeout 90 mount -t nfs -o "$(mount_options "$vers" "$opts")" \
      "$server_ip:$path" "$mnt" 2>&1); then
    got=nomount
  else
    got=$(act "$uid" "$action" "$mnt" "$path")
    umount -f "$mnt" 2>/dev/null || umount -l "$mnt"
  fi
  if [ "$got" = "$(owner_ids "$expect")" ]; then pass "$what: $expect"; else fail "$what: expected $expect, got $got${out:+ [$out]}"; fi
}

# An owner named USER:GROUP as the numbers the server's disk shows.
owner_ids() {
  case "$1" in
    [a-z]*:[a-z]*) echo "$(id -u "${1%:*}"):$(getent group "${1#*:}" | cut -d: -f3)" ;;
    *) echo "$1" ;;
  esac
}

run_line() { # VERB ARGS...
  local verb=$1; shift
  case "$verb" in
    set)
      vekonfs rules set "$@" >/dev/null || fail "vekonfs rules set $*"
      exports_reload ;;
    move)
      local old=$1 new=$2
      mv "$old" "$new"
      sed -i "s|^path=$old\$|path=$new|" /usr/veko/etc/shares.conf
      vekonfs rules move "$old" "$new" >/dev/null || fail "vekonfs rules move $*"
      exports_reload ;;
    hold)
      local host=$1 vers=$2 path=$3
      mkdir -p "/mnt/held-$host"
      on "$host" timeout 90 mount -t nfs -o "$(mount_options "$vers")" "$server_ip:$path" "/mnt/held-$host" ||
        fail "hold $*"
      held_vers[$host]=$vers held_path[$host]=$path ;;
    held)
      local host=$1 expect=$2 got
      got=$(act 0 create "/mnt/held-$host" "${held_path[$host]}")
      local what="$host NFSv${held_vers[$host]} held mount of ${held_path[$host]} after the rewrites"
      if [ "$got" = "$expect" ]; then pass "$what: $got"; else fail "$what: expected $expect, got $got"; fi
      umount -f "/mnt/held-$host" 2>/dev/null || umount -l "/mnt/held-$host" ;;
    check)
      local hosts=$1 versions=$2 host vers
      shift 2
      for host in ${hosts//,/ }; do
        for vers in ${versions//,/ }; do check_one "$host" "$vers" "$@"; done
      done ;;
    kerberos) kerberos_up || fail "Kerberos did not come up" ;;
    idmap)
      vekonfs idmap "$@" >/dev/null || fail "vekonfs idmap $*"
      svcgssd_restart ;;
    *) fail "unknown table line: $verb $*" ;;
  esac
}

chmod 1777 /volume1/photo /volume1/archive /volumeUSB1/usbshare /volumeUSB2/stick
while read -r line; do
  case "$line" in '' | '#'*) continue ;; esac
  read -r -a words <<< "$line"
  run_line "${words[@]}"
done < <(cases)
echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ] && [ "$passes" -gt 0 ]
