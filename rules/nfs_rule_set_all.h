/*
 * Internal to the library: keeping all export tables in step, under the
 * exported setters of every table, and the map table's keys. The caller
 * holds the parser lock (ParserLock).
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
 * The share's key in /etc/exports_map for a rule set on its path: its GUID
 * (the "guid" of its section in share_right.map, its name looked up by the
 * path) when the path lies on a GUID-identified disk, its path otherwise.
 * 0 with the key stored; a negative result (logged) when the key cannot be
 * told or another registered share has it too (ERR_PARAM_INVALID).
 */
int mapKey(const char *sharePath, char *key, size_t size);

/*
 * The key that a path's entry has in /etc/exports_map as its disk tells it,
 * whatever the share registry says at the time: the GUID of the disk the
 * path lies on, or the path for a path on no GUID-identified disk. 0 with
 * the key stored and *onGuidDisk set; the external-disk query's negative
 * result (logged) when it failed.
 */
int diskKey(const char *path, char *key, size_t size, bool *onGuidDisk);

/*
 * Whether a registered share other than those named in `own` has `key`
 * (in any letter case) as its GUID in share_right.map: its entries and
 * those of `share` would be one entry of /etc/exports_map. True (logged
 * naming `share` and the other, ERR_PARAM_INVALID) when one has, and
 * (logged) when that cannot be told.
 */
bool keyShared(const char *key, const char *const *own, int ownCount, const char *share);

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
