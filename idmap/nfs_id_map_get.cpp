/* Reading /etc/idmapd.conf into an NFSIDMap, and releasing such a record. */
#define NFS_UNIT "nfs_id_map_get"

#include "nfs_id_map_get.h"

#include <stdlib.h>
#include <string.h>

#include <memory>

#include "handles.h"
#include "idmap_layout.h"
#include "log.h"
#include "no_cancel.h"
#include "nfs_static_map_get.h"
#include "vekonfs.h"

using namespace vekonfs::idmap;

namespace {

constexpr int kValueSize = 512;
constexpr int kStaticMapCapacity = 512;

using IDMapPtr = std::unique_ptr<NFSIDMap, vekonfs::ReleaseWith<idMapFree>>;

/* A heap copy owned by the record; null when memory ran out. */
char *copyText(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

} // namespace

void vekonfs::idmap::idMapFree(NFSIDMap *map)
{
    if (!map)
        return;
    for (const TextField &field : kTextFields)
        free(map->*field.member);
    VLIBCSzHashFree(map->staticMap);
    free(map);
}

extern "C" NFSIDMap *VEKONFSIDMapGet(void)
{
    vekonfs::NoCancel noCancel;
    IDMapPtr map(static_cast<NFSIDMap *>(malloc(sizeof(NFSIDMap))));
    if (!map) {
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    *map = NFSIDMap{};

    map->staticMap = VLIBCSzHashAlloc(kStaticMapCapacity);
    if (!map->staticMap) {
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }

    for (const TextField &field : kTextFields) {
        char value[kValueSize] = {0};
        /*
         * An absent key and an unreadable one take the default, but running
         * out of memory is no answer about the file: a record of defaults
         * would overwrite the administrator's settings when it is written
         * back. The error state is cleared first so that only this read's
         * failure counts.
         */
        NFS_ERR(0);
        const bool found = VLIBCFileGetSectionValue(kIDMapFile, field.section, field.key, value, sizeof value) >= 0;
        if (!found && VLIBCErrGet() == ERR_NO_MEMORY) {
            NFS_ERR(ERR_NO_MEMORY);
            return nullptr;
        }
        /*
         * A record missing one of its texts would look complete to the caller
         * and, written back, blank that setting: running short of memory
         * fails the whole read instead.
         */
        char *text = copyText(found ? value : field.defaultValue);
        if (!text) {
            NFS_ERR(ERR_NO_MEMORY);
            return nullptr;
        }
        map.get()->*field.member = text;
    }

    /* The hash may move while it grows; the record keeps where it ends up. */
    if (staticMapGet(&map->staticMap, nullptr) < 0) {
        NFS_LOG("VEKONFSStaticMapGet Failed, vekoerr=[0x%04X]", VLIBCErrGet());
        return nullptr;
    }
    return map.release();
}

extern "C" void VEKONFSIDMapFree(NFSIDMap *map) { idMapFree(map); }
