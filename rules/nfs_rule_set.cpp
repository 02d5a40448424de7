/* Setting or removing one share's rule in one export table. */
#define NFS_UNIT "nfs_rule_set"

#include "nfs_rule_set.h"

#include "log.h"
#include "nfs_dl_open_func.h"

namespace vekonfs {

bool extendRule(const NFSRule *rule, RuleExtPtr *out)
{
    // Emptied first, so a failed conversion leaves no earlier rule behind. Null alone does not
    // show failure, since a null rule gives it too; only the result tells them apart.
    out->reset();
    if (!rule)
        return true;
    NFSRuleExt *converted = nullptr;
    if (VEKONFSMapRuleToExtRule(rule, &converted) != 0)
        return false;
    out->reset(converted);
    return true;
}

} // namespace vekonfs

extern "C" int VEKONFSRuleExtSet(const char *szFile, const char *szTarget, const NFSRuleExt *pRule)
{
    vekonfs::ParserLock parserLock;
    return VEKONFSRuleSetByPath(szFile, szTarget, pRule) < 0 ? -1 : 0;
}

extern "C" int VEKONFSRuleSet(const char *szFile, const char *szTarget, const NFSRule *pRule)
{
    vekonfs::ParserLock parserLock;
    vekonfs::RuleExtPtr ext;
    // A null pRule passes as success and reaches VEKONFSRuleSetByPath as null, which is the form
    // VEKONFSRuleRemove relies on.
    if (!vekonfs::extendRule(pRule, &ext)) {
        NFS_LOG("VEKONFSMapRuleToExtRule faild");
        return -1;
    }
    // The converted rule belongs to ext, which outlives the call that reads it.
    return VEKONFSRuleSetByPath(szFile, szTarget, ext.get()) < 0 ? -1 : 0;
}

extern "C" int VEKONFSRuleRemove(const char *szFile, const char *szTarget)
{
    vekonfs::ParserLock parserLock;
    return VEKONFSRuleSet(szFile, szTarget, nullptr);
}
