/* Removing a list of keys from a static name map. */
#define NFS_UNIT "nfs_static_map_remove"

#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"

extern "C" int VEKONFSStaticMapRemove(VSZHASH *hash, const VSZLIST *keys)
{
    vekonfs::NoCancel noCancel;
    if (!hash || !keys) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* A key that is not in the map is no error. */
    for (int i = 0; i < keys->count; ++i)
        VLIBCSzHashRemoveKey(hash, VLIBCSzListGet(keys, i));
    return 0;
}
