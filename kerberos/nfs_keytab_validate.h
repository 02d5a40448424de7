/* Whether a keytab can be listed by klist. */
#ifndef VEKONFS_KERBEROS_NFS_KEYTAB_VALIDATE_H
#define VEKONFS_KERBEROS_NFS_KEYTAB_VALIDATE_H

namespace vekonfs::krb {

/*
 * True when klist lists the keytab at a path that keytabPathIsUsable()
 * passes; a path holding anything but a regular file is never handed to it.
 * Nothing is logged.
 */
bool keytabIsValid(const char *path);

} // namespace vekonfs::krb

#endif
