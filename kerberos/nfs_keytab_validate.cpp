/* Whether a keytab can be listed by klist. */
#define NFS_UNIT "nfs_keytab_validate"

#include "nfs_keytab_validate.h"

#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "vekonfs.h"

using namespace vekonfs::krb;

bool vekonfs::krb::keytabIsValid(const char *path)
{
    return keytabMayBeRead(path) && VLIBCExec(kKlist, "-ke", kEndOfOptions, path, nullptr) == 0;
}

extern "C" int VEKONFSKeytabValidate(const char *path)
{
    vekonfs::NoCancel noCancel;
    if (!keytabPathIsUsable(path)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return keytabIsValid(path) ? 0 : -1;
}
