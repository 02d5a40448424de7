/*
 * Internal to the library: setting or removing one share's rule in one
 * export table, under the exported setters. Each pass over a
 * table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_SET_H
#define VEKONFS_RULES_NFS_RULE_SET_H

#include "log.h"
#include "nfs_extend_option_map.h"
#include "rule_chain.h"
#include "vekonfs.h"

namespace vekonfs {

/*
 * A basic rule's setter: `set(ext)` given the rule's extended form (null
 * for a null rule), and its answer; -1 when the conversion fails
 * ("VEKONFSMapRuleToExtRule faild", nothing set). Defined here, with
 * internal linkage, so that the line is logged under the name of the unit
 * whose setter it begins, as the log contract has it.
 */
template <typename SetExt> static inline int setExtended(const NFSRule *rule, SetExt set)
{
    NFSRuleExt *converted = nullptr;
    if (rule && extendedRule(rule, &converted) != 0) {
        NFS_LOG("VEKONFSMapRuleToExtRule faild");
        return -1;
    }
    RuleExtPtr ext(converted);
    return set(ext.get());
}

/*
 * VEKONFSRuleSetByPath: the table rewritten with the rule's entry in place
 * of the target's (null: removed). 0 when done; -1 (logged) when the
 * arguments are refused (ERR_PARAM_INVALID) or the rewrite fails, the
 * table as it was.
 */
int setRuleExt(const char *table, const char *target, const NFSRuleExt *rule);

/* VEKONFSRuleSet: setRuleExt for the basic rule's extended form (see setExtended). */
int setRule(const char *table, const char *target, const NFSRule *rule);

} // namespace vekonfs

#endif
