/*
 * Moving a share's rules from its old path to a new one in every export
 * table. The share's records are read from the given table and written
 * under the new path as they are, every option kept, the way a rewrite
 * copies other shares' entries. All tables are locked for the whole call,
 * written completely, and only then renamed into place.
 */
#define NFS_UNIT "nfs_rule_changepath"

#include "nfs_rule_changepath.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "file_lock.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_extend_option_map.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_set_all.h"
#include "vekonfs.h"

namespace {

/* The records of the table whose path names the share: 1 when there are some, 0 when none, -1 (logged) on failure. */
int readShareRecords(const char *table, const char *path, vekonfs::PrintedEntries *records)
{
    if (!records->open())
        return -1;
    vekonfs::ExportTablePass pass;
    if (!pass.open(table))
        return -1;
    const int err = pass.each([&](const exportent &record) {
        if (vekonfs::namesTarget(record.path, path))
            records->add(&record);
        return true;
    });
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return -1;
    }
    pass.close();
    if (!records->close())
        return -1;
    return records->empty() ? 0 : 1;
}

} // namespace

namespace vekonfs {

RuleMove moveRules(const char *table, const char *oldPath, const char *newPath)
{
    const bool mapOld = keptInMapTable(oldPath), mapNew = keptInMapTable(newPath);
    const char *const tables[] = {kExportsTable, kVekoTable, kMapTable};
    const int count = mapOld || mapNew ? 3 : 2;
    /* Locked before the share's records are read: they cannot change until the tables are replaced. */
    FileLockSet locks;
    constexpr ReplaceFile::Lock held = ReplaceFile::Lock::kNone;
    const char *unlocked = nullptr;
    if (!locks.acquire(tables, count, &unlocked)) {
        NFS_LOG("failed to lock %s, errno=%s", unlocked, strerror(errno));
        return RuleMove::kWriteFailed;
    }
    PrintedEntries records;
    const int found = readShareRecords(table, oldPath, &records);
    if (found < 0) {
        NFS_LOG("Failed to get NFS rule by %s", oldPath);
        return RuleMove::kReadFailed;
    }
    if (found == 0)
        return RuleMove::kDone;

    NewEntry entry;
    entry.path = newPath;
    records.fill(&entry);
    TableRewrite exports, veko, map;
    if (!exports.prepare(kExportsTable, oldPath, entry, held) || !veko.prepare(kVekoTable, oldPath, entry, held))
        return RuleMove::kWriteFailed;
    if (count == 3) {
        /* The share's name, and so its GUID, is found under the new path:
           the share registry is changed before the tables. */
        char oldKey[4096], newKey[4096];
        if ((mapOld && mapKey(oldPath, newPath, oldKey, sizeof oldKey) < 0) ||
            (mapNew && mapKey(newPath, newPath, newKey, sizeof newKey) < 0))
            return RuleMove::kWriteFailed;
        NewEntry mapEntry = entry;
        mapEntry.path = mapNew ? newKey : nullptr;
        if (!map.prepare(kMapTable, mapOld ? oldKey : nullptr, mapEntry, held))
            return RuleMove::kWriteFailed;
    }
    TableRewrite *const rewrites[] = {&exports, &veko, &map};
    return commitAll(rewrites, count) ? RuleMove::kDone : RuleMove::kWriteFailed;
}

} // namespace vekonfs

extern "C" int VEKONFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    vekonfs::NoCancel noCancel;
    if (!szFile || !*szFile || !vekonfs::isSharePath(szOldPath) || !vekonfs::isSharePath(szNewPath)) {
        NFS_LOG("Bad Parameters");
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* "/volume1/../etc", or a link out of the volume, would export a directory outside it. */
    char oldPath[4096], newPath[4096];
    for (const char *path : {szOldPath, szNewPath}) {
        char *normal = path == szOldPath ? oldPath : newPath;
        if (vekonfs::hasDotComponent(path) || !vekonfs::normalisePath(path, normal, sizeof oldPath) ||
            (path == szNewPath && !vekonfs::staysOnVolume(normal))) {
            NFS_LOG("Bad paramters: szTarget=%s", path);
            NFS_ERR(ERR_PARAM_INVALID);
            return -1;
        }
    }
    /* The new path is written in a rule's path field. */
    newPath[NFS_PATH_SIZE - 1] = '\0';
    switch (vekonfs::moveRules(szFile, oldPath, newPath)) {
    case vekonfs::RuleMove::kDone:
        return 0;
    case vekonfs::RuleMove::kReadFailed:
        return -1;
    case vekonfs::RuleMove::kWriteFailed:
        break;
    }
    NFS_LOG("Failed to set path NFS rule from %s to %s", szOldPath, szNewPath);
    return -1;
}
