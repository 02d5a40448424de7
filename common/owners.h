/*
 * Domain-free owners, shared by the library, the stand-ins and the tool: a
 * deleter that calls an object's own release function, memory from malloc,
 * and constant-time appends at the tail of a singly linked list.
 */
#ifndef VEKONFS_COMMON_OWNERS_H
#define VEKONFS_COMMON_OWNERS_H

#include <stdlib.h>

#include <memory>

namespace vekonfs {

/* A unique_ptr deleter that calls Release: free, VEKONFSRuleFree, ... */
template <auto Release> struct ReleaseWith {
    template <typename T> void operator()(T *p) const { Release(p); }
};

/* Memory from malloc. */
template <typename T> using MallocPtr = std::unique_ptr<T, ReleaseWith<free>>;

/* Appends nodes (anything with a next link) at the tail of a list in constant time. */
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
