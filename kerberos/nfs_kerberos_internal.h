/*
 * What the Kerberos source units share: the installed keytab and krb5.conf,
 * the programs run on a keytab, and the tests of a keytab path before one
 * is run on it.
 *
 * Each unit's functions are declared in the header named after it, and the
 * units build on one another in this order: the listing scanner
 * (nfs_keytab_listing) reads klist's output from any stream; the key list
 * (nfs_keytab_info_get) runs klist and scans its listing; the principal
 * (nfs_keytab_principal_get) is that of the first key. The validation
 * (nfs_keytab_validate), the support test (nfs_is_kerberos_support) and the
 * krb5.conf writer (nfs_create_krb5conf) stand alone. The import
 * (nfs_keytab_import) uses the validation, the support test, the principal
 * and the krb5.conf writer, and records the principal in the service
 * settings (principal_record.h), where the removal (nfs_keytab_remove)
 * drops it.
 */
#ifndef VEKONFS_KERBEROS_INTERNAL_H
#define VEKONFS_KERBEROS_INTERNAL_H

#include <sys/stat.h>

#include "text_check.h"

namespace vekonfs::krb {

inline constexpr const char kKlist[] = "/usr/bin/klist";
inline constexpr const char kCopy[] = "/bin/cp";
inline constexpr const char kKeytab[] = "/etc/nfs/krb5.keytab";
inline constexpr const char kKrb5Conf[] = "/etc/nfs/krb5.conf";

/*
 * Put between the options and a keytab path on the command lines of klist
 * and cp, so that a path beginning with "-" can only name a file.
 */
inline constexpr const char kEndOfOptions[] = "--";

/*
 * A keytab path that klist and cp take as one file name: present and without
 * line breaks or other control characters, which klist would print into its
 * listing's header, where they could pass for key lines of their own.
 */
inline bool keytabPathIsUsable(const char *path)
{
    return path && !hasControl(path);
}

/*
 * Whether klist and cp may be run on the path: anything but a regular file
 * found there (a FIFO, whose opening would wait for a writer forever; a
 * socket, a device, a directory) is no keytab and is never handed to them.
 * A path where nothing is found passes: klist itself says it cannot read it.
 */
inline bool keytabMayBeRead(const char *path)
{
    struct stat st;
    return stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

} // namespace vekonfs::krb

#endif
