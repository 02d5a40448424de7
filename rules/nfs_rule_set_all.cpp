/*
 * Keeping all export tables in step: /etc/exports, /etc/exports_veko and,
 * where it applies, /etc/exports_map, whose entries are keyed by the
 * share's GUID for shares on GUID-identified external disks. The tables are
 * rewritten as one step: all of them are locked for the whole call, written
 * completely, and only then renamed into place.
 */
#define NFS_UNIT "nfs_rule_set_all"

#include "nfs_rule_set_all.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "file_lock.h"
#include "handles.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_set.h"
#include "vekonfs.h"
#include "vekosdk.h"

namespace vekonfs {

bool keptInMapTable(const char *sharePath)
{
    return SupportEBox() || strncmp(sharePath, "/volumeUSB", 10) == 0 || strcmp(sharePath, "/volumeSATA") == 0;
}

int mapKey(const char *sharePath, const char *namePath, char *key, size_t size)
{
    vekonfs::HashHolder hash(VLIBCSzHashAlloc(1024));
    if (!hash.get()) {
        NFS_LOG("Failed to VLIBCSzHashAlloc()");
        return -1;
    }
    char guidBuffer[64];
    int partNum = 0;
    const int onDisk = VLIBExtDevGuidPartNumGet(sharePath, guidBuffer, sizeof guidBuffer, &partNum);
    if (onDisk < 0) {
        NFS_LOG("Failed to VLIBExtDevGuidPartNumGet(%s)", sharePath);
        return onDisk;
    }
    if (onDisk == 0) {
        snprintf(key, size, "%s", sharePath);
        return 0;
    }
    if (access(kShareRightMap, F_OK) != 0) {
        NFS_LOG("Error %s not exist!", kShareRightMap);
        return -1;
    }
    char name[4096];
    char ownPath[4096];
    if (VEKOShareNamePathGet(namePath, name, sizeof name, ownPath, sizeof ownPath) < 0) {
        NFS_LOG("Failed to get share name from %s", namePath);
        return -1;
    }
    if (VLIBCFileGetSection(kShareRightMap, name, hash.address()) <= 0) {
        NFS_LOG("Failed to get section [%s] from %s", name, kShareRightMap);
        return -1;
    }
    const char *guid = VLIBCSzHashGetValue(hash.get(), "guid");
    if (!guid) {
        NFS_LOG("Failed to get hash [%s] from %s", "guid", kShareRightMap);
        return -1;
    }
    snprintf(key, size, "%s", guid);
    return 0;
}

int setRuleExtAll(const char *sharePath, const NFSRuleExt *rule)
{
    RuleSetPlan plan;
    if (!planRuleSet(kExportsTable, sharePath, rule, &plan))
        return -1;
    /* External disks, and every share on models with expansion units, are also in the map table. */
    const bool map = keptInMapTable(plan.target);
    const char *const tables[] = {kExportsTable, kVekoTable, kMapTable};
    const int count = map ? 3 : 2;

    /* No other process rewrites one of the tables until all of them are replaced. */
    FileLockSet locks;
    constexpr ReplaceFile::Lock held = ReplaceFile::Lock::kNone;
    const char *unlocked = nullptr;
    if (!locks.acquire(tables, count, &unlocked)) {
        NFS_LOG("failed to lock %s, errno=%s", unlocked, strerror(errno));
        return -1;
    }
    TableRewrite exports, veko, mapTable;
    if (!exports.prepare(kExportsTable, plan.target, plan.entry, held) ||
        !veko.prepare(kVekoTable, plan.target, plan.entry, held))
        return -1;
    if (map) {
        char key[4096];
        const int found = mapKey(plan.target, plan.target, key, sizeof key);
        if (found < 0)
            return found;
        RuleSetPlan mapPlan;
        if (!planRuleSet(kMapTable, key, rule, &mapPlan) ||
            !mapTable.prepare(kMapTable, mapPlan.target, mapPlan.entry, held))
            return -1;
    }
    TableRewrite *const rewrites[] = {&exports, &veko, &mapTable};
    return commitAll(rewrites, count) ? 0 : -1;
}

int setRuleAll(const char *sharePath, const NFSRule *rule)
{
    return setExtended(rule, [&](const NFSRuleExt *ext) { return setRuleExtAll(sharePath, ext); });
}

} // namespace vekonfs

extern "C" int VEKONFSRuleExtSetAll(const char *szSharePath, const NFSRuleExt *pRule)
{
    vekonfs::NoCancel noCancel;
    return vekonfs::setRuleExtAll(szSharePath, pRule);
}

extern "C" int VEKONFSRuleSetAll(const char *szSharePath, const NFSRule *pRule)
{
    vekonfs::NoCancel noCancel;
    return vekonfs::setRuleAll(szSharePath, pRule);
}
