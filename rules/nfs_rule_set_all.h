/*
 * Internal to the library: keeping all export tables in step, under the
 * exported setters of every table, and the map table's keys. Each pass over a
 * table takes the parser lock itself.
 */
#ifndef VEKONFS_RULES_NFS_RULE_SET_ALL_H
#define VEKONFS_RULES_NFS_RULE_SET_ALL_H

#include <stddef.h>

#include "vekonfs.h"

namespace vekonfs {

/* The shares' sections, by share name, each with the "guid" of a share on a GUID-identified disk. Only read. */
inline constexpr char kShareRightMap[] = "/usr/veko/etc/share_right.map";

/* Whether a share's entry is kept in /etc/exports_map too: external disks, and every share with expansion units. */
bool keptInMapTable(const char *sharePath);

/*
 * The share's key in /etc/exports_map: its GUID when the path lies on a
 * GUID-identified disk, its path otherwise. The share's name (for its
 * GUID) is looked up by `namePath`. 0 with the key stored; a negative
 * result (logged) when the key cannot be told.
 */
int mapKey(const char *sharePath, const char *namePath, char *key, size_t size);

/*
 * VEKONFSRuleExtSetAll: every table rewritten with the rule's entry in
 * place of the share's (null: removed), all of them or none. 0 when done;
 * -1, or the external-disk query's negative result, (logged) when refused
 * or failed.
 */
int setRuleExtAll(const char *sharePath, const NFSRuleExt *rule);

/* VEKONFSRuleSetAll: setRuleExtAll for the basic rule's extended form (see setExtended). */
int setRuleAll(const char *sharePath, const NFSRule *rule);

} // namespace vekonfs

#endif
