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

// Rows of rgFlavMap and kFlavourFields are paired by index, so both must have the same length and
// order. The null row is not counted: 5 - 1 = 4.
static_assert(vekonfs::kFlavourCount == sizeof rgFlavMap / sizeof rgFlavMap[0] - 1);

// Each flavour number in the record is looked up in rgFlavMap, and the row found picks the field
// to set: 390004 matches row 2, so the field at kFlavourFields[2] becomes 1. A number without a
// row is skipped.
static void readFlavours(const exportent *record, NFSClientRuleExt *node)
{
    for (auto field : vekonfs::kFlavourFields)
        node->*field = 0;
    for (const exportent_secinfo &sec : record->secinfo) {
        // The first entry without a flavour ends the list; later slots are not read.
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

const char *vekonfs::readClient(const exportent &record, NFSClientRuleExt *node)
{
    for (const vekonfs::SwitchField &f : vekonfs::kSwitchFields)
        node->*f.field = (record.flags & f.flag) ? f.whenSet : !f.whenSet;
    node->squash = vekonfs::squashModeOf(record.flags, record.anonUid);
    readFlavours(&record, node);
    return NFS_STR(record.hostname);
}

void vekonfs::fillClient(NFSClientRuleExt *node, const TableIndex &index, uint32_t record)
{
    const IndexedRecord &r = index.record(record);
    memset(node, 0, sizeof *node);
    snprintf(node->client, sizeof node->client, "%s", index.text(r.host));
    for (size_t i = 0; i < kClientFieldCount; ++i)
        node->*kClientFields[i] = r.field[i];
    node->next = nullptr;
}

/* Memory for a rule or a node; null (logged) when there is none. */
template <typename T> static T *allocate()
{
    auto *block = static_cast<T *>(malloc(sizeof(T)));
    if (!block)
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
    return block;
}

/* One client node from one parser record; null (logged) when out of memory. */
static NFSClientRuleExt *makeClient(const exportent &record)
{
    auto *node = allocate<NFSClientRuleExt>();
    if (!node)
        return nullptr;
    memset(node, 0, sizeof *node);
    snprintf(node->client, sizeof node->client, "%s", vekonfs::readClient(record, node));
    node->next = nullptr;
    return node;
}

/* A rule for `target` without clients yet; null (logged) when out of memory. */
static NFSRuleExt *makeRule(const char *target)
{
    auto *rule = allocate<NFSRuleExt>();
    if (!rule)
        return nullptr;
    memset(rule, 0, sizeof(NFSRuleExt));
    snprintf(rule->path, sizeof rule->path, "%s", target);
    rule->clients = nullptr;
    return rule;
}

/* The answer of a read whose rule holds the clients found: 1 with the rule stored, or 0. */
static int answer(RuleExtPtr rule, NFSRuleExt **out)
{
    if (!rule->clients)
        return 0;
    *out = rule.release();
    return 1;
}

/* The target's rule from a table's snapshot, as a pass would make it. */
static int ruleFromIndex(const vekonfs::TableIndex &index, const char *target, NFSRuleExt **out)
{
    RuleExtPtr rule(makeRule(target));
    if (!rule)
        return -1;
    TailAppender<NFSClientRuleExt> tail(&rule->clients);
    for (uint32_t i = index.find(target); i != vekonfs::TableIndex::kNone; i = index.record(i).nextSame) {
        auto *node = allocate<NFSClientRuleExt>();
        if (!node)
            return -1;
        vekonfs::fillClient(node, index, i);
        tail.append(node);
    }
    return answer(std::move(rule), out);
}

/*
 * One pass over the table: begin() once the parser is loaded, then each
 * record to visit(record) and to the snapshot the pass may leave; begin
 * and visit answer false to stop. 0 when the table was read (or stopped),
 * -1 (logged) when the parser cannot be loaded or the table cannot be read.
 */
template <typename Begin, typename Visit>
static int readTable(const char *table, vekonfs::SnapshotPass *snapshot, Begin begin, Visit visit)
{
    ExportTablePass pass;
    if (!pass.open(table))
        return -1;
    if (!begin())
        return 0;
    bool stopped = false;
    const int err = pass.each([&](const exportent &record) {
        stopped = !snapshot->add(record) || !visit(record);
        return !stopped;
    });
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return -1;
    }
    if (!stopped)
        snapshot->keep(pass.reportedLines());
    return 0;
}

int vekonfs::getRuleExt(const char *table, const char *target, NFSRuleExt **out)
{
    /* A change of several tables that died half-way is settled first, as before every pass, and
       only once: the pass below does not settle again. */
    settleTables(0);
    const SettledTables settled;
    int found = -1;
    if (withSnapshot(table, [&](const TableIndex &index) { found = ruleFromIndex(index, target, out); }))
        return found;

    SnapshotPass snapshot(table, false);
    RuleExtPtr rule;
    NFSClientRuleExt **tail = nullptr;
    bool outOfMemory = false;
    const auto begin = [&] {
        rule.reset(makeRule(target));
        outOfMemory = !rule;
        if (rule)
            tail = &rule->clients;
        return !outOfMemory;
    };
    const int read = readTable(table, &snapshot, begin, [&](const exportent &record) {
        if (strcmp(record.path, target) != 0)
            return true;
        NFSClientRuleExt *node = makeClient(record);
        if (!node) {
            outOfMemory = true;
            return false;
        }
        *tail = node;
        tail = &node->next;
        return true;
    });
    if (read != 0 || outOfMemory)
        return -1;
    return answer(std::move(rule), out);
}

int vekonfs::indexTable(const char *table, IndexRef *out)
{
    settleTables(0);
    const SettledTables settled;
    if ((*out = snapshotOf(table)))
        return 0;
    SnapshotPass snapshot(table, true);
    const auto go = [] { return true; };
    if (snapshot.building() && readTable(table, &snapshot, go, [](const exportent &) { return true; }) != 0)
        return -1;
    /* Without an index the pass ran out of memory. */
    if (!(*out = snapshot.take())) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(ENOMEM));
        return -1;
    }
    return 0;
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
