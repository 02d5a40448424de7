/*
 * Internal to the library: reading one share's rules, under the exported
 * readers. Each pass over a table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_GET_H
#define VEKONFS_RULES_NFS_RULE_GET_H

#include "log.h"
#include "nfs_extend_option_map.h"
#include "rule_chain.h"
#include "table_journal.h"
#include "table_snapshot.h"
#include "vekonfs.h"

namespace vekonfs {

/*
 * VEKONFSRuleExtGet for arguments it accepts: 1 with the new rule stored
 * through out, 0 when the table holds no entry for the target, -1 (logged)
 * when the parser cannot be loaded, memory runs out or the table cannot be
 * read.
 */
int getRuleExt(const char *table, const char *target, NFSRuleExt **out);

/* VEKONFSRuleGet for arguments it accepts: getRuleExt in the basic form (see basicOf). */
int getRule(const char *table, const char *target, NFSRule **out);

/*
 * Every record of the table, grouped by path: the table's snapshot when it
 * is unchanged, else one made by a pass. 0 with the index held in *out; -1
 * (logged as getRuleExt logs) when the pass fails or memory runs out.
 */
int indexTable(const char *table, IndexRef *out);

/* Fills the nine fields of a client node from one parser record; the node's client text, as the readers print it. */
const char *readClient(const exportent &record, NFSClientRuleExt *node);
/* A whole client node (next null) from record `record` of an index. */
void fillClient(NFSClientRuleExt *node, const TableIndex &index, uint32_t record);

/*
 * The basic form of what an extended lookup finds: `lookUp(&ext)` answers
 * as the lookups do (1 with the rule stored, 0, -1). 1 with the converted
 * rule stored through out; otherwise the lookup's answer, or -1 when the
 * conversion fails ("VEKONFSMapExtRuleToRule faild"). Defined here, with
 * internal linkage, so that the line is logged under the name of the unit
 * whose lookup it ends, as the log contract has it.
 */
template <typename LookUp> static inline int basicOf(LookUp lookUp, NFSRule **out)
{
    NFSRuleExt *raw = nullptr;
    const int found = lookUp(&raw);
    if (found != 1)
        return found;
    /* The converter stores through out only when it succeeds. */
    RuleExtPtr ext(raw);
    if (basicRule(ext.get(), out) != 0) {
        NFS_LOG("VEKONFSMapExtRuleToRule faild");
        return -1;
    }
    return 1;
}

} // namespace vekonfs

#endif
