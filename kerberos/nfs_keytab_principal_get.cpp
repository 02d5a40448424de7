/* The principal of a keytab: that of the first key line of its listing. */
#define NFS_UNIT "nfs_keytab_principal_get"
#include "log.h"

#include <stdio.h>

#include "nfs_kerberos_internal.h"

using namespace vekonfs::krb;

// Lists the whole keytab through VEKONFSKeytabInfoGet, copies out the first node's principal and
// frees the list on return.
extern "C" int VEKONFSKeytabPrincipalGet(const char *path, char *buffer, int size)
{
    if (!keytabPathIsUsable(path) || !buffer || size <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    NFSKeytabEntry *head = nullptr;
    int listed = VEKONFSKeytabInfoGet(path, &head);
    // Takes ownership before the result is tested, since a failed scan can leave nodes on head.
    KeytabList keys(head);
    if (listed < 0) {
        NFS_LOG("VEKONFSKrbKeyParser failed");
        return -1;
    }
    if (!keys || keys->principal[0] == '\0') {
        NFS_LOG("can not get principal name");
        return -1;
    }
    // A principal longer than size - 1 is cut, still with 0.
    snprintf(buffer, static_cast<size_t>(size), "%s", keys->principal);
    return 0;
}
