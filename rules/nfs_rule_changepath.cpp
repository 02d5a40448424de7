/* Moving a share's rules from its old path to a new one in every export table. */
#define NFS_UNIT "nfs_rule_changepath"

#include <stdio.h>
#include <string.h>

#include "log.h"
#include "nfs_internal_lib.h"
#include "rule_chain.h"
#include "vekonfs.h"

extern "C" int VEKONFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    if (!szFile || !*szFile || !VEKONFSCheckPath(szOldPath) || !VEKONFSCheckPath(szNewPath)) {
        NFS_LOG("Bad Parameters");
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* "/volume1/../etc" would export a directory outside the volume. */
    for (const char *path : {szOldPath, szNewPath}) {
        if (vekonfs::hasDotComponent(path)) {
            NFS_LOG("Bad paramters: szTarget=%s", path);
            NFS_ERR(ERR_PARAM_INVALID);
            return -1;
        }
    }
    NFSRuleExt *raw = nullptr;
    const int found = VEKONFSRuleExtGet(szFile, szOldPath, &raw);
    if (found < 0) {
        NFS_LOG("Failed to get NFS rule by %s", szOldPath);
        return -1;
    }
    if (found == 0)
        return 0;
    vekonfs::RuleExtPtr rule(raw);
    snprintf(rule->path, sizeof rule->path, "%s", szNewPath);
    /* The old path is the target: its entries go, the rule comes back under its new path. */
    if (VEKONFSRuleExtSetAll(szOldPath, rule.get()) < 0) {
        NFS_LOG("Failed to set path NFS rule from %s to %s", szOldPath, szNewPath);
        return -1;
    }
    return 0;
}
