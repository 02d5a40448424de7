# shellcheck shell=bash
# Inside the test machine: Kerberos for NFS. A KDC for EXAMPLE.COM on the
# server, the service's keytab made with kadmin.local and installed by the
# library (vekonfs keytab import: /etc/nfs/krb5.keytab), rpc.svcgssd on that
# keytab for the server, and one rpc.gssd per client host, in the host's
# network and with its own host name (cN.example.com), machine key and
# credential store.
#
#   kerberos_up        the KDC, the keys, the daemons
#   svcgssd_restart    the server's GSS daemon again, so it reads /etc/idmapd.conf
#                      anew (for clients that set up their GSS context after it)

readonly realm=EXAMPLE.COM
readonly krb_run=/run/vekonfs-krb

write_krb5_conf() {
  cat > /etc/krb5.conf <<EOF_CONF
[libdefaults]
	default_realm = $realm
	dns_lookup_kdc = false
	dns_lookup_realm = false
	rdns = false
[realms]
	$realm = {
		kdc = $server_ip
		admin_server = $server_ip
	}
[domain_realm]
	.example.com = $realm
EOF_CONF
  mkdir -p /etc/krb5kdc /var/lib/krb5kdc
  cat > /etc/krb5kdc/kdc.conf <<EOF_CONF
[kdcdefaults]
	kdc_ports = 88
	kdc_tcp_ports = 88
[realms]
	$realm = {
		database_name = /var/lib/krb5kdc/principal
		key_stash_file = /etc/krb5kdc/stash
		supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal
	}
EOF_CONF
}

svcgssd_restart() {
  if [ -f "$krb_run/svcgssd.pid" ]; then
    kill "$(cat "$krb_run/svcgssd.pid")" 2>/dev/null
    while kill -0 "$(cat "$krb_run/svcgssd.pid")" 2>/dev/null; do sleep 0.1; done
  fi
  KRB5_KTNAME=/etc/nfs/krb5.keytab rpc.svcgssd -f &
  echo $! > "$krb_run/svcgssd.pid"
  exportfs -f
}

kerberos_up() {
  local host
  mkdir -p "$krb_run"
  write_krb5_conf
  kdb5_util create -s -r "$realm" -P "kdc-master-$RANDOM$RANDOM" >/dev/null || return 1
  krb5kdc || return 1
  kadmin.local -q "addprinc -randkey nfs/nas.example.com" >/dev/null 2>&1 &&
    kadmin.local -q "ktadd -k $krb_run/nfs.keytab nfs/nas.example.com" >/dev/null || return 1
  for host in "${client_hosts[@]}"; do
    echo "10.0.0.${host#c} $host.example.com $host" >> /etc/hosts
    kadmin.local -q "addprinc -randkey host/$host.example.com" >/dev/null 2>&1 &&
      kadmin.local -q "ktadd -k $krb_run/$host.keytab host/$host.example.com" >/dev/null || return 1
  done
  rm -f /etc/nfs/krb5.keytab
  vekonfs keytab import "$krb_run/nfs.keytab" >/dev/null || return 1
  modprobe rpcsec_gss_krb5 || return 1
  svcgssd_restart
  # Each client's daemon has its own keytab and its own store of machine
  # credentials: a shared store would let one host speak as another.
  for host in "${client_hosts[@]}"; do
    mkdir -p "$krb_run/$host/pipefs" "$krb_run/$host/ccache"
    on "$host" unshare --uts sh -c "hostname $host.example.com &&
      mount -t rpc_pipefs rpc_pipefs $krb_run/$host/pipefs &&
      rpc.gssd -p $krb_run/$host/pipefs -k $krb_run/$host.keytab -d $krb_run/$host/ccache" || return 1
  done
}
