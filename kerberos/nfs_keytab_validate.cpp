/* Whether a keytab can be listed by klist. */
#define NFS_UNIT "nfs_keytab_validate"
#include "log.h"

#include "nfs_kerberos_internal.h"

using namespace vekonfs::krb;

// Passes only when running klist gives 0; the listing itself is not parsed, so success does not
// promise a key line.
extern "C" int VEKONFSKeytabValidate(const char *path)
{
    if (!keytabPathIsUsable(path)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    if (!keytabMayBeRead(path))
        return -1;
    return VLIBCExec(kKlist, "-ke", kEndOfOptions, path, nullptr) == 0 ? 0 : -1;
}
