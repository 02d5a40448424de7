/* Every share's rules out of one export table, at the cost of at most one pass. */
#define NFS_UNIT "nfs_rule_get"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "no_cancel.h"
#include "nfs_rule_get.h"
#include "owners.h"
#include "vekonfs.h"

extern "C" int VEKONFSRuleExtGetAll(const char *szFile, NFSRuleExtVisitFunc visit, void *pContext)
{
    vekonfs::NoCancel noCancel;
    if (!szFile || !*szFile || !visit) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    vekonfs::IndexRef held;
    if (vekonfs::indexTable(szFile, &held) != 0)
        return -1;
    const vekonfs::TableIndex &index = *held.get();
    if (index.count() == 0)
        return 0;
    /* One share's nodes at a time, room for the largest made before the first share is handed out. */
    vekonfs::MallocPtr<NFSClientRuleExt> nodes(
        static_cast<NFSClientRuleExt *>(malloc(index.mostPerPath() * sizeof(NFSClientRuleExt))));
    if (!nodes) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
        return -1;
    }
    NFSRuleExt rule;
    for (uint32_t first = 0; first < index.count(); ++first) {
        if (!index.record(first).first)
            continue;
        memset(&rule, 0, sizeof rule);
        snprintf(rule.path, sizeof rule.path, "%s", index.text(index.record(first).path));
        NFSClientRuleExt **tail = &rule.clients;
        NFSClientRuleExt *node = nodes.get();
        for (uint32_t i = first; i != vekonfs::TableIndex::kNone; i = index.record(i).nextSame, ++node) {
            vekonfs::fillClient(node, index, i);
            *tail = node;
            tail = &node->next;
        }
        if (visit(&rule, pContext) != 0)
            break;
    }
    return 1;
}
