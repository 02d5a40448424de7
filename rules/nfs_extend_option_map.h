/*
 * Internal to the library: the rule conversions and the share path test
 * under the exported ones, without their argument checks, for the
 * library's own callers.
 */
#ifndef VEKONFS_RULES_NFS_EXTEND_OPTION_MAP_H
#define VEKONFS_RULES_NFS_EXTEND_OPTION_MAP_H

#include "vekonfs.h"

namespace vekonfs {

/* Whether a text (or null) begins with "/volume": VEKONFSCheckPath. */
bool isSharePath(const char *text);

/*
 * VEKONFSMapExtRuleToRule for a rule and an out-parameter that are there:
 * 0 with the new rule stored through out; -1 (logged, ERR_NO_MEMORY) when
 * memory runs out, nothing stored.
 */
int basicRule(const NFSRuleExt *ext, NFSRule **out);

/* VEKONFSMapRuleToExtRule for a rule and an out-parameter that are there, answering as basicRule. */
int extendedRule(const NFSRule *rule, NFSRuleExt **out);

} // namespace vekonfs

#endif
