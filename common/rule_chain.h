/*
 * Owning handles for the malloc'd rule records, so that every early exit
 * frees a half-built rule with all of its client nodes.
 */
#ifndef VEKONFS_COMMON_RULE_CHAIN_H
#define VEKONFS_COMMON_RULE_CHAIN_H

#include <memory>

#include "handles.h"
#include "vekonfs.h"

namespace vekonfs {

using RulePtr = std::unique_ptr<NFSRule, ReleaseWith<VEKONFSRuleFree>>;
using RuleExtPtr = std::unique_ptr<NFSRuleExt, ReleaseWith<VEKONFSRuleExtFree>>;

/* Appends nodes at the tail of a rule's client list in constant time. */
template <typename Node> class TailAppender {
public:
    explicit TailAppender(Node **head) : tail_(head)
    {
        while (*tail_)
            tail_ = &(*tail_)->next;
    }
    void append(Node *node)
    {
        node->next = nullptr;
        *tail_ = node;
        tail_ = &node->next;
    }

private:
    Node **tail_;
};

} // namespace vekonfs

#endif
