/*
 * The static name map (section "Static" of /etc/idmapd.conf) in a platform
 * string hash: reading the section into the hash, and filtering a hash in
 * place.
 */
#define NFS_UNIT "nfs_static_map_get"

#include <string.h>

#include "idmap_layout.h"
#include "log.h"
#include "vekonfs.h"

namespace {

using namespace vekonfs::idmap;

/* A pair stays when it is not a comment and, with a filter, holds it in its key or value. */
bool keepEntry(const VSZHASH_ENTRY &entry, const char *filter)
{
    if (entry.key[0] == '#')
        return false;
    if (!filter)
        return true;
    return strstr(entry.key, filter) || strstr(entry.value, filter);
}

} // namespace

extern "C" int VEKONFSStaticMapGet(VSZHASH **hashRef, const char *filter)
{
    if (!hashRef || !*hashRef) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    const int found = VLIBCFileGetSection(kIDMapFile, kStaticSection, hashRef);
    if (found < 0) {
        NFS_LOG("Fail to get IDMAP configuration. szFile=[%s], vekoerr=[0x%04X]", kIDMapFile, VLIBCErrGet());
        return -1;
    }
    if (found == 0)
        return 0;
    if (VEKONFSStaticMapSearch(*hashRef, filter) < 0) {
        NFS_LOG("VEKONFSStaticMapCreate Fail, vekoerr=[0x%04X]", VLIBCErrGet());
        return -1;
    }
    return 0;
}

extern "C" int VEKONFSStaticMapSearch(VSZHASH *hash, const char *filter)
{
    if (!hash) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* From the top down: a removal moves only the entries above it, which are done. */
    for (int i = hash->count - 1; i >= 0; --i) {
        const VSZHASH_ENTRY &entry = hash->entries[i];
        if (!entry.key || !entry.value)
            continue;
        if (!keepEntry(entry, filter))
            VLIBCSzHashRemoveKey(hash, entry.key);
    }
    return 0;
}
