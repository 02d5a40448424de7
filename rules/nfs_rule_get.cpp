/* Reading one share's rules out of an export table, in the extended and the basic form. */
#define NFS_UNIT "nfs_rule_get"

#include "nfs_rule_get.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"
#include "rule_record_map.h"
#include "vekonfs.h"

using vekonfs::ExportTablePass;
using vekonfs::RuleExtPtr;
using vekonfs::TailAppender;

/* Security flavours, in the order the writer lists them; a null name ends the table. */
NFSFlavMapEntry rgFlavMap[5] = {
    {"sys", 1}, {"krb5", 390003}, {"krb5i", 390004}, {"krb5p", 390005}, {nullptr, 0},
};

static_assert(vekonfs::kFlavourCount == sizeof rgFlavMap / sizeof rgFlavMap[0] - 1);

static void readFlavours(const exportent *record, NFSClientRuleExt *node)
{
    for (auto field : vekonfs::kFlavourFields)
        node->*field = 0;
    for (const exportent_secinfo &sec : record->secinfo) {
        if (!sec.flav)
            break;
        for (size_t row = 0; row < vekonfs::kFlavourCount; ++row) {
            if (rgFlavMap[row].number == sec.flav->number) {
                node->*vekonfs::kFlavourFields[row] = 1;
                break;
            }
        }
    }
}

/* One client node from one parser record; null (logged) when out of memory. */
static NFSClientRuleExt *makeClient(const exportent *record)
{
    auto *node = static_cast<NFSClientRuleExt *>(malloc(sizeof(NFSClientRuleExt)));
    if (!node) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
        return nullptr;
    }
    memset(node, 0, sizeof *node);
    snprintf(node->client, sizeof node->client, "%s", NFS_STR(record->hostname));
    for (const vekonfs::SwitchField &f : vekonfs::kSwitchFields)
        node->*f.field = (record->flags & f.flag) ? f.whenSet : !f.whenSet;
    node->squash = vekonfs::squashModeOf(record->flags, record->anonUid);
    readFlavours(record, node);
    node->next = nullptr;
    return node;
}

int vekonfs::getRuleExt(const char *table, const char *target, NFSRuleExt **out)
{
    ExportTablePass pass;
    if (!pass.open(table))
        return -1;

    RuleExtPtr rule(static_cast<NFSRuleExt *>(malloc(sizeof(NFSRuleExt))));
    if (!rule) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
        return -1;
    }
    memset(rule.get(), 0, sizeof(NFSRuleExt));
    snprintf(rule->path, sizeof rule->path, "%s", target);
    rule->clients = nullptr;

    TailAppender<NFSClientRuleExt> tail(&rule->clients);
    bool outOfMemory = false;
    const int err = pass.each([&](const exportent &record) {
        if (strcmp(record.path, target) != 0)
            return true;
        NFSClientRuleExt *node = makeClient(&record);
        if (!node) {
            outOfMemory = true;
            return false;
        }
        tail.append(node);
        return true;
    });
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return -1;
    }
    if (outOfMemory)
        return -1;
    pass.close();

    if (!rule->clients)
        return 0;
    *out = rule.release();
    return 1;
}

int vekonfs::getRule(const char *table, const char *target, NFSRule **out)
{
    return basicOf([&](NFSRuleExt **ext) { return getRuleExt(table, target, ext); }, out);
}

extern "C" int VEKONFSRuleExtGet(const char *szFile, const char *szTargetPath, NFSRuleExt **out)
{
    vekonfs::NoCancel noCancel;
    if (!szFile || !*szFile || !szTargetPath || !out) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* /etc/exports_map is keyed by GUID or path; its keys are taken as they are. */
    if (vekonfs::tableKind(szFile) != vekonfs::TableKind::kMap && !vekonfs::isSharePath(szTargetPath)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::getRuleExt(szFile, szTargetPath, out);
}

extern "C" int VEKONFSRuleGet(const char *szFile, const char *szTargetPath, NFSRule **out)
{
    vekonfs::NoCancel noCancel;
    if (!szFile || !*szFile || !vekonfs::isSharePath(szTargetPath) || !out) {
        NFS_LOG("Bad paramters: szTargetPath=%s", NFS_STR(szTargetPath));
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekonfs::getRule(szFile, szTargetPath, out);
}
