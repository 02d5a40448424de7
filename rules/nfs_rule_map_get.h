/*
 * Internal to the library: looking a share's rules up in /etc/exports_map
 * under its path, under the exported lookups. Each pass over a
 * table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_MAP_GET_H
#define VEKONFS_RULES_NFS_RULE_MAP_GET_H

#include "vekonfs.h"

namespace vekonfs {

/*
 * VEKONFSRuleExtMapGet for a key it accepts: 1 with the new rule stored
 * through out; 0 when not found or the key's GUID is not the share's; -1
 * (logged) when memory runs out (ERR_NO_MEMORY) or the table cannot be read.
 */
int getMapRuleExt(const NFSShareMapKey *key, NFSRuleExt **out);

/* VEKONFSRuleMapGet for a key it accepts: getMapRuleExt in the basic form (see basicOf). */
int getMapRule(const NFSShareMapKey *key, NFSRule **out);

} // namespace vekonfs

#endif
