/*
 * What the Kerberos source units share: the fixed paths, the owner of a
 * key list and the test of a realm text.
 */
#ifndef VEKONFS_KERBEROS_INTERNAL_H
#define VEKONFS_KERBEROS_INTERNAL_H

#include <sys/stat.h>

#include <memory>

#include "../service/veko_conf_layout.h"
#include "handles.h"
#include "text_check.h"
#include "vekonfs.h"

namespace vekonfs::krb {

inline constexpr const char kKlist[] = "/usr/bin/klist";
inline constexpr const char kCopy[] = "/bin/cp";
inline constexpr const char kKeytab[] = "/etc/nfs/krb5.keytab";
inline constexpr const char kKrb5Conf[] = "/etc/nfs/krb5.conf";
/* The service settings file and its principal key, as the service's layout names them. */
inline constexpr const char *kServiceConf = service::kConfFile;
inline constexpr const char *kPrincipalKey = service::kConfKeys[service::kPrincipal].key;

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

using KeytabList = std::unique_ptr<NFSKeytabEntry, ReleaseWith<VEKONFSKeytabInfoFree>>;

/*
 * A realm may go into krb5.conf only when libkrb5's configuration reader
 * gives it back as it was written: not empty (no default realm at all), no
 * blank, line break or other control character (which would cut it or add
 * lines of its own), no brace (which opens or closes a group of settings)
 * and no quote (which opens a quoted text). A null realm does not pass.
 */
bool realmIsWritable(const char *realm);

} // namespace vekonfs::krb

#endif
