/* Setting or removing one share's rule in one export table. */
#define NFS_UNIT "nfs_rule_set"

#include "nfs_rule_set.h"

#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"

namespace vekonfs {

int setRuleExt(const char *table, const char *target, const NFSRuleExt *rule)
{
    RuleSetPlan plan;
    if (!planRuleSet(table, target, rule, &plan))
        return -1;
    /* No other process rewrites the table between reading it and the rename. */
    TableRewrite rewrite;
    // kTake makes the rewrite lock this one table itself; setRuleExtAll passes kNone because it
    // already holds every table's lock. A failed prepare skips the commit.
    if (!rewrite.prepare(table, plan.target, plan.entry, ReplaceFile::Lock::kTake) || !rewrite.commit())
        return -1;
    return 0;
}

int setRule(const char *table, const char *target, const NFSRule *rule)
{
    // A null basic rule stays null through setExtended and so removes the entry; a failed
    // conversion returns -1 before setRuleExt runs.
    return setExtended(rule, [&](const NFSRuleExt *ext) { return setRuleExt(table, target, ext); });
}

} // namespace vekonfs

extern "C" int VEKONFSRuleSetByPath(const char *szFile, const char *szTarget, const NFSRuleExt *pRule)
{
    // The parser lock is left to the pass itself, so waiting here for the table's file lock does
    // not keep other threads from the parser.
    vekonfs::NoCancel noCancel;
    return vekonfs::setRuleExt(szFile, szTarget, pRule);
}

extern "C" int VEKONFSRuleExtSet(const char *szFile, const char *szTarget, const NFSRuleExt *pRule)
{
    vekonfs::NoCancel noCancel;
    return vekonfs::setRuleExt(szFile, szTarget, pRule);
}

extern "C" int VEKONFSRuleSet(const char *szFile, const char *szTarget, const NFSRule *pRule)
{
    vekonfs::NoCancel noCancel;
    return vekonfs::setRule(szFile, szTarget, pRule);
}

extern "C" int VEKONFSRuleRemove(const char *szFile, const char *szTarget)
{
    vekonfs::NoCancel noCancel;
    // The null rule selects removal, just as a null pRule does in the setters above.
    return vekonfs::setRuleExt(szFile, szTarget, nullptr);
}
