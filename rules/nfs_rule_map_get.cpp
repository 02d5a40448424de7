/* Looking a share's rules up in /etc/exports_map under its path, optionally checking its GUID first. */
#define NFS_UNIT "nfs_rule_map_get"

#include <errno.h>
#include <string.h>

#include <memory>

#include "log.h"
#include "handles.h"
#include "nfs_dl_open_func.h"
#include "rule_chain.h"
#include "vekocore.h"
#include "vekonfs.h"

using vekonfs::RuleExtPtr;

namespace {


const char kShareRightMap[] = "/usr/veko/etc/share_right.map";
const char kExportsMap[] = "/etc/exports_map";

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
    if (VLIBCFileGetSection(kShareRightMap, key->shareName, hash.address()) <= 0)
        return 0;
    const char *stored = VLIBCSzHashGetValue(hash.get(), "guid");
    return stored && strcmp(stored, key->guid) == 0 ? 1 : 0;
}

int NFSRuleMapLookup(const NFSShareMapKey *key, NFSRuleExt **out)
{
    if (keyInvalid(key, out)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    if (key->guid) {
        int match = guidMatches(key);
        if (match != 1)
            return match;
    }
    NFSRuleExt *raw = nullptr;
    int found = VEKONFSRuleExtGet(kExportsMap, key->sharePath, &raw);
    if (found < 0) {
        NFS_LOG("Failed to VEKONFSRuleGet. szSharePath:%s", key->sharePath);
        return -1;
    }
    if (found == 0)
        return 0;
    *out = raw;
    return 1;
}

} // namespace

extern "C" int VEKONFSRuleExtMapGet(const NFSShareMapKey *key, NFSRuleExt **out)
{
    vekonfs::ParserLock parserLock;
    if (keyInvalid(key, out)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return NFSRuleMapLookup(key, out);
}

extern "C" int VEKONFSRuleMapGet(const NFSShareMapKey *key, NFSRule **out)
{
    vekonfs::ParserLock parserLock;
    if (keyInvalid(key, out)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    NFSRuleExt *raw = nullptr;
    int found = NFSRuleMapLookup(key, &raw);
    if (found != 1)
        return found;
    /* The converter stores through out only when it succeeds. */
    RuleExtPtr ext(raw);
    if (VEKONFSMapExtRuleToRule(ext.get(), out) != 0) {
        NFS_LOG("VEKONFSMapExtRuleToRule faild");
        return -1;
    }
    return 1;
}
