/*
 * Owning handles for the malloc'd rule records, so that every early exit
 * frees a half-built rule with all of its client nodes.
 */
#ifndef VEKONFS_COMMON_RULE_CHAIN_H
#define VEKONFS_COMMON_RULE_CHAIN_H

#include <memory>

#include "owners.h"
#include "vekonfs.h"

namespace vekonfs {

using RulePtr = std::unique_ptr<NFSRule, ReleaseWith<VEKONFSRuleFree>>;
using RuleExtPtr = std::unique_ptr<NFSRuleExt, ReleaseWith<VEKONFSRuleExtFree>>;

} // namespace vekonfs

#endif
