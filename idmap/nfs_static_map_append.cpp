/* Merging the pairs of a second hash into a static name map. */
#define NFS_UNIT "nfs_static_map_append"

#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"

extern "C" int VEKONFSStaticMapAppend(VSZHASH **hashRef, const VSZHASH *add)
{
    vekonfs::NoCancel noCancel;
    if (!hashRef || !*hashRef || !add) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* The count is read at every step; the target may move while it grows. */
    for (int i = 0; i < add->count; ++i) {
        const VSZHASH_ENTRY &entry = add->entries[i];
        if (!entry.key)
            continue;
        if (VLIBCSzHashSetValue(hashRef, entry.key, entry.value) < 0)
            return -1;
    }
    return 0;
}
