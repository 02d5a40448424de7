/*
 * What the Kerberos source units share: the fixed paths, the owner of a
 * key list and the test of a realm text.
 */
#ifndef VEKONFS_KERBEROS_INTERNAL_H
#define VEKONFS_KERBEROS_INTERNAL_H

#include <memory>

#include "vekonfs.h"

namespace vekonfs::krb {

inline constexpr const char kKlist[] = "/usr/bin/klist";
inline constexpr const char kCopy[] = "/bin/cp";
inline constexpr const char kKeytab[] = "/etc/nfs/krb5.keytab";
inline constexpr const char kKrb5Conf[] = "/etc/nfs/krb5.conf";
inline constexpr const char kServiceConf[] = "/etc/nfs/veko_nfs_conf";
inline constexpr const char kPrincipalKey[] = "kerberos_principal";

/*
 * Put between the options and a keytab path on the command lines of klist
 * and cp, so that a path beginning with "-" can only name a file.
 */
inline constexpr const char kEndOfOptions[] = "--";

struct KeytabListDeleter {
    void operator()(NFSKeytabEntry *head) const { VEKONFSKeytabInfoFree(head); }
};
using KeytabList = std::unique_ptr<NFSKeytabEntry, KeytabListDeleter>;

/*
 * A realm may go into krb5.conf only when it holds no blank, line break or
 * other control character: otherwise it could add lines of its own to the
 * configuration. The empty realm passes.
 */
bool RealmIsWritable(const char *realm);

} // namespace vekonfs::krb

#endif
