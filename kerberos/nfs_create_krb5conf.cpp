/* Writes /etc/nfs/krb5.conf from its template with the given default realm. */
#define NFS_UNIT "nfs_create_krb5conf"

#include "nfs_create_krb5conf.h"

#include <stdio.h>

#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "replace_file.h"
#include "vekonfs.h"

using namespace vekonfs::krb;
using vekonfs::ReplaceFile;

bool vekonfs::krb::realmIsWritable(const char *realm)
{
    if (!realm || !*realm)
        return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(realm); *c; ++c)
        if (isControl(*c) || *c == ' ' || *c == '{' || *c == '}' || *c == '"' || *c == '\'')
            return false;
    return true;
}

bool vekonfs::krb::createKrb5Conf(const char *realm)
{
    /* Written beside the target and renamed over it, so that a failed write
       leaves the previous file (or none) in place. The settings engine's
       changes of the file come before or after this one. */
    ReplaceFile conf;
    if (conf.begin(kKrb5Conf, ReplaceFile::Mode::kShared, ReplaceFile::Lock::kTake) != ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_OPEN);
        return false;
    }

    FILE *stream = conf.stream();
    fputs("[libdefaults]\n", stream);
    fprintf(stream, "\tdefault_realm = %s\n", realm);
    fputs("\tdns_lookup_realm = true\n", stream);
    fprintf(stream, "\tdns_lookup_kdc = %s\n\n", "true");
    fputs("[realms]\n", stream);

    if (conf.commit() != ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_WRITE);
        return false;
    }
    return true;
}

extern "C" int VEKONFSCreateKrb5Conf(const char *szRealm)
{
    vekonfs::NoCancel noCancel;
    if (!realmIsWritable(szRealm)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return createKrb5Conf(szRealm) ? 0 : -1;
}
