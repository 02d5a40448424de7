/* Writes /etc/nfs/krb5.conf from its template with the given default realm. */
#define NFS_UNIT "nfs_create_krb5conf"
#include "log.h"

#include <stdio.h>

#include "nfs_kerberos_internal.h"
#include "replace_file.h"

namespace vekonfs::krb {

bool realmIsWritable(const char *realm)
{
    if (!realm || !*realm)
        return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(realm); *c; ++c)
        if (isControl(*c) || *c == ' ' || *c == '{' || *c == '}' || *c == '"' || *c == '\'')
            return false;
    return true;
}

} // namespace vekonfs::krb

using namespace vekonfs::krb;

extern "C" int VEKONFSCreateKrb5Conf(const char *szRealm)
{
    if (!realmIsWritable(szRealm)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    /* Written beside the target and renamed over it, so that a failed write
       leaves the previous file (or none) in place. The settings engine's
       changes of the file come before or after this one. */
    vekonfs::ReplaceFile conf;
    if (conf.begin(kKrb5Conf, vekonfs::ReplaceFile::Mode::kShared, vekonfs::ReplaceFile::Lock::kTake) !=
        vekonfs::ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    }

    FILE *stream = conf.stream();
    fputs("[libdefaults]\n", stream);
    fprintf(stream, "\tdefault_realm = %s\n", szRealm);
    fputs("\tdns_lookup_realm = true\n", stream);
    fprintf(stream, "\tdns_lookup_kdc = %s\n\n", "true");
    fputs("[realms]\n", stream);

    if (conf.commit() != vekonfs::ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_WRITE);
        return -1;
    }
    return 0;
}
