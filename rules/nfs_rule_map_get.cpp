/* Looking a share's rules up in /etc/exports_map under its path, optionally checking its GUID first. */
#define NFS_UNIT "nfs_rule_map_get"

#include "nfs_rule_map_get.h"

#include <errno.h>
#include <string.h>

#include "handles.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_get.h"
#include "nfs_rule_set_all.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

bool keyInvalid(const NFSShareMapKey *key, const void *out)
{
    return !key || !key->shareName || !key->sharePath || !out;
}

/*
 * 1 when share_right.map gives the share exactly this GUID, 0 when it does
 * not (or the file, the section or its "guid" is missing), -1 on error.
 */
int guidMatches(const NFSShareMapKey *key)
{
    vekonfs::HashHolder hash(VLIBCSzHashAlloc(512));
    if (!hash.get()) {
        const int err = errno; /* before the error state is touched */
        NFS_ERR(ERR_NO_MEMORY);
        NFS_LOG("Failed to allocate memory for hash. errno:%d", err);
        return -1;
    }
    /* The section read may move the hash; the holder keeps whatever it hands back. */
    if (VLIBCFileGetSection(vekonfs::kShareRightMap, key->shareName, hash.address()) <= 0)
        return 0;
    const char *stored = VLIBCSzHashGetValue(hash.get(), "guid");
    return stored && strcmp(stored, key->guid) == 0 ? 1 : 0;
}

} // namespace

namespace vekonfs {

int getMapRuleExt(const NFSShareMapKey *key, NFSRuleExt **out)
{
    if (key->guid) {
        int match = guidMatches(key);
        if (match != 1)
            return match;
    }
    NFSRuleExt *raw = nullptr;
    int found = getRuleExt(kMapTable, key->sharePath, &raw);
    if (found < 0) {
        NFS_LOG("Failed to VEKONFSRuleGet. szSharePath:%s", key->sharePath);
        return -1;
    }
    if (found == 0)
        return 0;
    *out = raw;
    return 1;
}

int getMapRule(const NFSShareMapKey *key, NFSRule **out)
{
    return basicOf([&](NFSRuleExt **ext) { return getMapRuleExt(key, ext); }, out);
}

} // namespace vekonfs

extern "C" int VEKONFSRuleExtMapGet(const NFSShareMapKey *key, NFSRuleExt **out)
{
    vekonfs::NoCancel noCancel;
    if (keyInvalid(key, out)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::getMapRuleExt(key, out);
}

extern "C" int VEKONFSRuleMapGet(const NFSShareMapKey *key, NFSRule **out)
{
    vekonfs::NoCancel noCancel;
    if (keyInvalid(key, out)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::getMapRule(key, out);
}
