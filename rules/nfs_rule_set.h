/* Internal to the library: the rule conversion shared by the basic setters. */
#ifndef VEKONFS_RULES_NFS_RULE_SET_H
#define VEKONFS_RULES_NFS_RULE_SET_H

#include "rule_chain.h"
#include "vekonfs.h"

namespace vekonfs {

/*
 * The extended form of a basic rule, or null for a null rule. False when
 * the conversion fails; the caller logs.
 */
bool extendRule(const NFSRule *rule, RuleExtPtr *out);

/* Whether a share's entry is kept in /etc/exports_map too: external disks, and every share with expansion units. */
bool mapStepRuns(const char *sharePath);

/*
 * The share's key in /etc/exports_map: its GUID when the path lies on a
 * GUID-identified disk, its path otherwise. The share's name (for its
 * GUID) is looked up by `namePath`. 0 with the key stored; a negative
 * result (logged) when the key cannot be told.
 */
int mapKey(const char *sharePath, const char *namePath, char *key, size_t size);

} // namespace vekonfs

#endif
