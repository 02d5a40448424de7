/*
 * The static name map (section "Static" of /etc/idmapd.conf) in a platform
 * string hash: reading the section into the hash, and filtering a hash in
 * place.
 */
#define NFS_UNIT "nfs_static_map_get"

#include "nfs_static_map_get.h"

#include <string.h>

#include "idmap_layout.h"
#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"

using namespace vekonfs::idmap;

namespace {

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

void vekonfs::idmap::staticMapSearch(VSZHASH *hash, const char *filter)
{
    /* From the top down: a removal moves only the entries above it, which are done. */
    for (int i = hash->count - 1; i >= 0; --i) {
        const VSZHASH_ENTRY &entry = hash->entries[i];
        if (!entry.key || !entry.value)
            continue;
        if (!keepEntry(entry, filter))
            VLIBCSzHashRemoveKey(hash, entry.key);
    }
}

int vekonfs::idmap::staticMapGet(VSZHASH **hashRef, const char *filter)
{
    const int found = VLIBCFileGetSection(kIDMapFile, kStaticSection, hashRef);
    if (found < 0) {
        NFS_LOG("Fail to get IDMAP configuration. szFile=[%s], vekoerr=[0x%04X]", kIDMapFile, VLIBCErrGet());
        return -1;
    }
    /* A hash to which nothing was added is left as it came, its own pairs unfiltered. */
    if (found == 0)
        return 0;
    /* The platform hands back the grown hash; one it lost cannot be filtered. */
    if (!*hashRef) {
        NFS_LOG("VEKONFSStaticMapCreate Fail, vekoerr=[0x%04X]", VLIBCErrGet());
        return -1;
    }
    staticMapSearch(*hashRef, filter);
    return 0;
}

extern "C" int VEKONFSStaticMapGet(VSZHASH **hashRef, const char *filter)
{
    vekonfs::NoCancel noCancel;
    if (!hashRef || !*hashRef) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return staticMapGet(hashRef, filter);
}

extern "C" int VEKONFSStaticMapSearch(VSZHASH *hash, const char *filter)
{
    vekonfs::NoCancel noCancel;
    if (!hash) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    staticMapSearch(hash, filter);
    return 0;
}
