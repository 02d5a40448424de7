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

} // namespace vekonfs

#endif
