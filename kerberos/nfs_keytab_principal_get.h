/* The principal of a keytab: that of the first key line of its listing. */
#ifndef VEKONFS_KERBEROS_NFS_KEYTAB_PRINCIPAL_GET_H
#define VEKONFS_KERBEROS_NFS_KEYTAB_PRINCIPAL_GET_H

#include <stddef.h>

namespace vekonfs::krb {

/*
 * Copies the first key's principal of the keytab at a path that
 * keytabPathIsUsable() passes into the buffer of `size` (at least 1) bytes,
 * cut to it. False (logged) when the keys cannot be listed, or there is no
 * key or its principal is empty.
 */
bool keytabPrincipalGet(const char *path, char *buffer, size_t size);

} // namespace vekonfs::krb

#endif
