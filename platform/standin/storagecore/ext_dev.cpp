// External volumes identified by a GUID, listed in /usr/veko/etc/extdev.conf:
// one section per volume, named by its mount point, with "guid" and "part".
#include <stdlib.h>

#include "section_lookup.h"
#include "vekosdk.h"

#define NFS_UNIT "ext_dev"
#include "log.h"

extern "C" int VLIBExtDevGuidPartNumGet(const char *path, char *guid, int guidSize, int *partNum)
{
    if (!path || !guid || guidSize <= 0 || !partNum) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    standin::Covering volume;
    int found = standin::findCovering("/usr/veko/etc/extdev.conf", nullptr, path, &volume);
    if (found <= 0)
        return found;
    // A volume listed without a GUID is not GUID-identified.
    const char *id = VLIBCSzHashGetValue(volume.pairs, "guid");
    if (!id || !*id)
        return 0;
    const char *part = VLIBCSzHashGetValue(volume.pairs, "part");
    standin::copyCut(guid, guidSize, id);
    *partNum = part ? atoi(part) : 0;
    return 1;
}
