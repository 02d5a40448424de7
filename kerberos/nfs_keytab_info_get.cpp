/* The keys of a keytab, read from the listing of "klist -ke". */
#define NFS_UNIT "nfs_keytab_info_get"

#include "nfs_keytab_info_get.h"

#include <stdio.h>
#include <stdlib.h>

#include <memory>

#include "handles.h"
#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "nfs_keytab_listing.h"
#include "vekonfs.h"

using namespace vekonfs::krb;

int vekonfs::krb::keytabInfoGet(const char *path, NFSKeytabEntry **head)
{
    /* What klist cannot read gives no keys; a file that is not regular is not even handed to it. */
    if (!keytabMayBeRead(path))
        return 0;

    using Listing = std::unique_ptr<FILE, vekonfs::ReleaseWith<VLIBCPclose>>;
    KlistName name;
    Listing listing(name.make(path) ? VLIBCPopen(kKlist, "r", "-ke", kEndOfOptions, name.get()) : nullptr);
    if (!listing) {
        NFS_LOG("Fail to exec command [%s -ke %s]", kKlist, path);
        return -1;
    }

    /* The program's exit status does not count: a keytab it cannot read simply gives no key lines. */
    return scanKeytabListing(listing.get(), head);
}

void vekonfs::krb::keytabInfoFree(NFSKeytabEntry *head)
{
    while (head) {
        NFSKeytabEntry *next = head->next;
        free(head);
        head = next;
    }
}

extern "C" int VEKONFSKeytabInfoGet(const char *path, NFSKeytabEntry **head)
{
    vekonfs::NoCancel noCancel;
    if (!keytabPathIsUsable(path) || !head) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return keytabInfoGet(path, head);
}

extern "C" void VEKONFSKeytabInfoFree(NFSKeytabEntry *head) { keytabInfoFree(head); }
