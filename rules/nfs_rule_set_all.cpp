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

namespace {

/* The buffer the platform's external-disk query fills with the disk's GUID. */
using DiskGuid = char[64];

/* Whether the path lies on a GUID-identified disk: 1 with the disk's GUID, 0 when not, the query's negative result (logged) when it failed. */
int guidDisk(const char *path, DiskGuid &guid)
{
    int partNum = 0;
    guid[0] = '\0';
    const int onDisk = VLIBExtDevGuidPartNumGet(path, guid, sizeof guid, &partNum);
    if (onDisk < 0)
        NFS_LOG("Failed to VLIBExtDevGuidPartNumGet(%s)", path);
    guid[sizeof guid - 1] = '\0';
    return onDisk < 0 ? onDisk : onDisk > 0;
}

} // namespace

int mapKey(const char *sharePath, char *key, size_t size)
{
    vekonfs::HashHolder hash(VLIBCSzHashAlloc(1024));
    if (!hash.get()) {
        NFS_LOG("Failed to VLIBCSzHashAlloc()");
        return -1;
    }
    DiskGuid diskGuid;
    const int onDisk = guidDisk(sharePath, diskGuid);
    if (onDisk < 0)
        return onDisk;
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
    if (VEKOShareNamePathGet(sharePath, name, sizeof name, ownPath, sizeof ownPath) < 0) {
        NFS_LOG("Failed to get share name from %s", sharePath);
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
    const char *const own[] = {name};
    if (keyShared(guid, own, 1, name))
        return -1;
    snprintf(key, size, "%s", guid);
    return 0;
}

int diskKey(const char *path, char *key, size_t size, bool *onGuidDisk)
{
    DiskGuid guid;
    const int onDisk = guidDisk(path, guid);
    if (onDisk < 0)
        return onDisk;
    snprintf(key, size, "%s", onDisk ? guid : path);
    *onGuidDisk = onDisk > 0;
    return 0;
}

bool keyShared(const char *key, const char *const *own, int ownCount, const char *share)
{
    vekonfs::HashHolder guids(VLIBCSzHashAlloc(64));
    if (!guids.get()) {
        NFS_LOG("Failed to VLIBCSzHashAlloc()");
        return true;
    }
    if (VLIBCFileSectionValues(kShareRightMap, "guid", guids.address()) < 0) {
        NFS_LOG("Failed to get the shares' [%s] from %s", "guid", kShareRightMap);
        return true;
    }
    const VSZHASH *all = guids.get();
    for (int i = 0; i < all->count; ++i) {
        const char *other = all->entries[i].key;
        /* The tables replace a key's entries whatever its letter case. */
        if (VLIBCUnicodeUTF8StrCaseCmp(all->entries[i].value, key) != 0)
            continue;
        bool mine = false;
        for (int j = 0; j < ownCount && !mine; ++j)
            mine = strcmp(own[j], other) == 0;
        VEKOSHARE *raw = nullptr;
        const bool registered = !mine && VEKOShareGet(other, &raw) >= 0;
        VEKOShareFree(raw);
        if (registered) {
            NFS_LOG("Shares %s and %s have the same key %s in %s; refused", share, other, key, kMapTable);
            NFS_ERR(ERR_PARAM_INVALID);
            return true;
        }
    }
    return false;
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
        const int found = mapKey(plan.target, key, sizeof key);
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
    vekonfs::ParserLock parserLock;
    return vekonfs::setRuleExtAll(szSharePath, pRule);
}

extern "C" int VEKONFSRuleSetAll(const char *szSharePath, const NFSRule *pRule)
{
    vekonfs::ParserLock parserLock;
    return vekonfs::setRuleAll(szSharePath, pRule);
}
