/* The principal of a keytab: that of the first key line of its listing. */
#define NFS_UNIT "nfs_keytab_principal_get"

#include "nfs_keytab_principal_get.h"

#include <stdio.h>

#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "nfs_keytab_info_get.h"
#include "vekonfs.h"

using namespace vekonfs::krb;

bool vekonfs::krb::keytabPrincipalGet(const char *path, char *buffer, size_t size)
{
    NFSKeytabEntry *head = nullptr;
    int listed = keytabInfoGet(path, &head);
    KeytabList keys(head);
    if (listed < 0) {
        NFS_LOG("VEKONFSKrbKeyParser failed");
        return false;
    }
    if (!keys || keys->principal[0] == '\0') {
        NFS_LOG("can not get principal name");
        return false;
    }
    snprintf(buffer, size, "%s", keys->principal);
    return true;
}

extern "C" int VEKONFSKeytabPrincipalGet(const char *path, char *buffer, int size)
{
    vekonfs::NoCancel noCancel;
    if (!keytabPathIsUsable(path) || !buffer || size <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return keytabPrincipalGet(path, buffer, static_cast<size_t>(size)) ? 0 : -1;
}
