/*
 * Internal to the library: looking a share's rules up in /etc/exports_map
 * under its GUID, under VEKONFSRuleGetByGUID. Each pass over a
 * table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_GET_BY_GUID_H
#define VEKONFS_RULES_NFS_RULE_GET_BY_GUID_H

#include "vekonfs.h"

namespace vekonfs {

/*
 * VEKONFSRuleGetByGUID for a key it accepts: 1 with the new rule, under
 * the key's share path, stored through out; 0 when not found; -1 (logged)
 * when the table cannot be read.
 */
int getRuleByGuid(const NFSShareMapKey *key, NFSRuleExt **out);

} // namespace vekonfs

#endif
