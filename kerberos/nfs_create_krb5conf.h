/* Writing /etc/nfs/krb5.conf from its template, and the test of a realm written into it. */
#ifndef VEKONFS_KERBEROS_NFS_CREATE_KRB5CONF_H
#define VEKONFS_KERBEROS_NFS_CREATE_KRB5CONF_H

namespace vekonfs::krb {

/*
 * A realm may go into krb5.conf only when libkrb5's configuration reader
 * gives it back as it was written: not empty (no default realm at all), no
 * blank, line break or other control character (which would cut it or add
 * lines of its own), no brace (which opens or closes a group of settings)
 * and no quote (which opens a quoted text). A null realm does not pass.
 */
bool realmIsWritable(const char *realm);

/*
 * Replaces krb5.conf by the template with the realm as its default realm;
 * the realm is one that realmIsWritable() passes. False on failure, with
 * ERR_FILE_OPEN or ERR_FILE_WRITE set and the previous file (or none) left
 * in place.
 */
bool createKrb5Conf(const char *realm);

} // namespace vekonfs::krb

#endif
