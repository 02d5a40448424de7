/* Removes the installed keytab and its recorded principal. */
#define NFS_UNIT "nfs_keytab_remove"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "principal_record.h"
#include "vekonfs.h"

using namespace vekonfs::krb;

extern "C" int VEKONFSKeytabRemove(void)
{
    vekonfs::NoCancel noCancel;
    /* Under the import's lock: an import beside it either ends before or begins after. */
    vekonfs::FileLock lock;
    if (!lockKeytab(lock)) {
        NFS_LOG("Failed to lock %s, errno=%s", kKeytab, strerror(errno));
        return -1;
    }
    /* Nothing installed: the recorded principal is left as it is. */
    if (!VLIBCFileExist(kKeytab))
        return 0;

    /* A keytab that stays on disk is still installed, so its principal stays recorded. */
    if (unlink(kKeytab) != 0) {
        NFS_LOG("Failed to remove %s, errno=%s", kKeytab, strerror(errno));
        return -1;
    }
    if (VLIBCFileRemoveKey(kServiceConf, kPrincipalKey) < 0) {
        NFS_LOG("VLIBCFileRemoveKey fail szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kServiceConf, kPrincipalKey,
                VLIBCErrGet());
        return -1;
    }
    return 0;
}
