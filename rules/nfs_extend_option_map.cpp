/* Rule records: release, conversion between the basic and extended form, share path test. */
#define NFS_UNIT "nfs_extend_option_map"

#include "nfs_extend_option_map.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "no_cancel.h"
#include "rule_chain.h"
#include "vekonfs.h"

using vekonfs::RuleExtPtr;
using vekonfs::RulePtr;
using vekonfs::TailAppender;

// Serves both rule forms, whose nodes each link through next. The link is read before its node is
// freed, because the node's memory is gone afterwards.
template <typename Rule> static void freeRule(Rule *rule)
{
    if (!rule)
        return;
    auto *node = rule->clients;
    while (node) {
        auto *next = node->next;
        free(node);
        node = next;
    }
    free(rule);
}

extern "C" void VEKONFSRuleFree(NFSRule *rule) { freeRule(rule); }

extern "C" void VEKONFSRuleExtFree(NFSRuleExt *rule) { freeRule(rule); }

bool vekonfs::isSharePath(const char *text) { return text && strncmp(text, "/volume", 7) == 0; }

extern "C" int VEKONFSCheckPath(const char *text) { return vekonfs::isSharePath(text) ? 1 : 0; }

/* Extended node to basic node. */
static NFSClientRule *VEKONFSMapExtendOptToOpt(const NFSClientRuleExt *ext)
{
    // Only client, writable, squash and sync survive. A rule with insecure or secKrb5 set loses
    // them here, and mapping it back yields the fixed defaults of VEKONFSMapOptToExtOpt instead.
    auto *node = static_cast<NFSClientRule *>(malloc(sizeof(NFSClientRule)));
    if (!node) {
        NFS_LOG("Failed to allocate memory");
        return nullptr;
    }
    memset(node, 0, sizeof *node);
    // The "%s" format keeps percent signs in a client name as plain text; a name longer than the
    // field is cut and still terminated.
    snprintf(node->client, sizeof node->client, "%s", ext->client);
    node->writable = ext->writable;
    node->squash = ext->squash;
    node->sync = ext->sync;
    node->next = nullptr;
    return node;
}

/* Basic node to extended node: secure ports, no cross-mounting, flavour sys alone. */
static NFSClientRuleExt *VEKONFSMapOptToExtOpt(const NFSClientRule *rule)
{
    auto *node = static_cast<NFSClientRuleExt *>(malloc(sizeof(NFSClientRuleExt)));
    if (!node) {
        NFS_LOG("Failed to allocate memory");
        return nullptr;
    }
    memset(node, 0, sizeof *node);
    snprintf(node->client, sizeof node->client, "%s", rule->client);
    node->writable = rule->writable;
    node->squash = rule->squash;
    node->sync = rule->sync;
    node->insecure = 0;
    node->crossmnt = 0;
    // The one default that differs from the zeroed memory; without it the node would name no
    // security flavour.
    node->secSys = 1;
    node->secKrb5 = 0;
    node->secKrb5i = 0;
    node->secKrb5p = 0;
    node->next = nullptr;
    return node;
}

int vekonfs::basicRule(const NFSRuleExt *ext, NFSRule **out)
{
    RulePtr rule(static_cast<NFSRule *>(malloc(sizeof(NFSRule))));
    if (!rule) {
        NFS_LOG("Failed to allocate memory");
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    memset(rule.get(), 0, sizeof(NFSRule));
    rule->clients = nullptr;
    snprintf(rule->path, sizeof rule->path, "%s", ext->path);
    TailAppender<NFSClientRule> tail(&rule->clients);
    for (const NFSClientRuleExt *c = ext->clients; c; c = c->next) {
        NFSClientRule *node = VEKONFSMapExtendOptToOpt(c);
        if (!node) {
            NFS_LOG("Failed to VEKONFSMapExtendOptToOpt");
            NFS_ERR(ERR_NO_MEMORY);
            return -1;
        }
        tail.append(node);
    }
    *out = rule.release();
    return 0;
}

int vekonfs::extendedRule(const NFSRule *rule, NFSRuleExt **out)
{
    RuleExtPtr ext(static_cast<NFSRuleExt *>(malloc(sizeof(NFSRuleExt))));
    if (!ext) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    memset(ext.get(), 0, sizeof(NFSRuleExt));
    ext->clients = nullptr;
    snprintf(ext->path, sizeof ext->path, "%s", rule->path);
    TailAppender<NFSClientRuleExt> tail(&ext->clients);
    for (const NFSClientRule *c = rule->clients; c; c = c->next) {
        NFSClientRuleExt *node = VEKONFSMapOptToExtOpt(c);
        if (!node) {
            NFS_LOG("Failed to VEKONFSMapOptToExtOpt errno=%s", strerror(errno));
            NFS_ERR(ERR_NO_MEMORY);
            return -1;
        }
        tail.append(node);
    }
    *out = ext.release();
    return 0;
}

extern "C" int VEKONFSMapExtRuleToRule(const NFSRuleExt *ext, NFSRule **out)
{
    vekonfs::NoCancel noCancel;
    if (!ext || !out) {
        NFS_LOG("Bad paramters");
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::basicRule(ext, out);
}

extern "C" int VEKONFSMapRuleToExtRule(const NFSRule *rule, NFSRuleExt **out)
{
    vekonfs::NoCancel noCancel;
    if (!rule || !out) {
        NFS_LOG("Bad paramters");
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::extendedRule(rule, out);
}
