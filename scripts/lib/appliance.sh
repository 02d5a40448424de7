# shellcheck shell=bash
# The demo appliance's data: its shared folders, disks, ID-mapping and service
# settings, and a keytab at /tmp/nfs.keytab. Sourced inside a throwaway
# appliance root by scripts/demo and by the real-server machine (tests/server).
#
#   setup_appliance   lays the data out (run as root inside the appliance root)

readonly guid=6A3F-11E2-B4C0

setup_appliance() {
  # Shared folders, as the platform's share registry and disk list have them:
  # archive is read-only; usbshare lies on a GUID-identified USB disk, stick
  # on a USB disk without a GUID.
  mkdir -p /volume1/photo /volume1/archive /volumeUSB1/usbshare /volumeUSB2/stick
  cat > /usr/veko/etc/shares.conf <<EOF
[photo]
path=/volume1/photo
readonly=no

[archive]
path=/volume1/archive
readonly=yes

[usbshare]
path=/volumeUSB1/usbshare
readonly=no

[stick]
path=/volumeUSB2/stick
readonly=no
EOF
  cat > /usr/veko/etc/extdev.conf <<EOF
[/volumeUSB1]
guid=$guid
part=1

[/volumeUSB2]
part=1
EOF
  cat > /usr/veko/etc/share_right.map <<EOF
[usbshare]
guid=$guid
EOF
  rm -f /etc/exports /etc/exports_veko /etc/exports_map

  cat > /etc/idmapd.conf <<'EOF'
[General]

Verbosity = 0
# set your own domain here, if it differs from FQDN minus hostname
Domain = localdomain

[Mapping]

Nobody-User = nobody
Nobody-Group = nogroup

[Static]
root/admin@EXAMPLE.COM = root
EOF
  id alice >/dev/null 2>&1 || useradd -M -s /usr/sbin/nologin alice

  cat > /etc/nfs/veko_nfs_conf <<'EOF'
udp_read_size=8192
udp_write_size=8192
nfsv4_enable=yes
nfs_unix_pri_enable=1
nfs_custom_port_enable=no
statd_port=0
nlm_port=0
EOF
  rm -f /etc/nfs/krb5.keytab /etc/nfs/krb5.conf
  # The kernel server's control files, where the sandbox stands in for them
  # with a tmpfs (a real server has its own).
  if [ "$(stat -f -c %T /proc/fs/nfsd 2>/dev/null)" = tmpfs ]; then
    : > /proc/fs/nfsd/udppacketsize
    : > /proc/fs/nfsd/unix_privilege_enable
  fi
  echo "supportNFSKerberos=yes" > /etc.defaults/vekoinfo.conf

  # A keytab with two keys of the NFS service's principal.
  printf '%s\n' "addent -password -p nfs/nas.example.com@EXAMPLE.COM -k 3 -e aes256-cts-hmac-sha1-96" secret \
    "addent -password -p nfs/nas.example.com@EXAMPLE.COM -k 3 -e aes128-cts-hmac-sha1-96" secret \
    "wkt /tmp/nfs.keytab" quit | ktutil >/dev/null
}
