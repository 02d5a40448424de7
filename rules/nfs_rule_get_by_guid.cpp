/* Looking a share's rules up in /etc/exports_map under its GUID, handed back under its path. */
#define NFS_UNIT "nfs_rule_get_by_guid"

#include "nfs_rule_get_by_guid.h"

#include <stdio.h>

#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_get.h"
#include "vekonfs.h"

int vekonfs::getRuleByGuid(const NFSShareMapKey *key, NFSRuleExt **out)
{
    NFSRuleExt *rule = nullptr;
    int found = getRuleExt(kMapTable, key->guid, &rule);
    if (found != 1)
        return found < 0 ? -1 : 0;
    snprintf(rule->path, sizeof rule->path, "%s", key->sharePath);
    *out = rule;
    return 1;
}

extern "C" int VEKONFSRuleGetByGUID(const NFSShareMapKey *key, NFSRuleExt **out)
{
    vekonfs::NoCancel noCancel;
    /* The result carries sharePath, so a key without one is refused too. */
    if (!key || !key->guid || !*key->guid || !key->sharePath || !out) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::getRuleByGuid(key, out);
}
