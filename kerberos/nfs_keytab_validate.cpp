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
    KlistName name;
    return keytabMayBeRead(path) && name.make(path) && VLIBCExec(kKlist, "-ke", kEndOfOptions, name.get(), nullptr) == 0;
}

extern "C" int VEKONFSKeytabValidate(const char *path)
{
    vekonfs::NoCancel noCancel;
    if (!keytabPathIsUsable(path)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* The answer is klist's exit status, which a process ignoring SIGCHLD never gets. */
    if (childStatusIsLost()) {
        NFS_LOG("Cannot validate kerberos keytab [%s]: SIGCHLD is ignored, so the exit status of %s is lost", path,
                kKlist);
        return -1;
    }
    return keytabIsValid(path) ? 0 : -1;
}
