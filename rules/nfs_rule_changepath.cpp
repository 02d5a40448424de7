/*
 * Moving a share's rules from its old path to a new one in every export
 * table. The share's records are read from the given table and written
 * under the new path as they are, every option kept, the way a rewrite
 * copies other shares' entries. All tables are locked for the whole call,
 * written completely, and only then renamed into place.
 */
#define NFS_UNIT "nfs_rule_changepath"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "file_lock.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_set.h"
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

enum class Moved { kDone, kReadFailed, kWriteFailed };

/* The move without its argument checks; a failure (logged) leaves every table as it was. */
Moved move(const char *table, const char *oldPath, const char *newPath)
{
    using vekonfs::TableRewrite;
    const bool mapOld = vekonfs::mapStepRuns(oldPath), mapNew = vekonfs::mapStepRuns(newPath);
    const char *const tables[] = {vekonfs::kExportsTable, vekonfs::kVekoTable, vekonfs::kMapTable};
    const int count = mapOld || mapNew ? 3 : 2;
    /* Locked before the share's records are read: they cannot change until the tables are replaced. */
    vekonfs::FileLockSet locks;
    constexpr vekonfs::ReplaceFile::Lock held = vekonfs::ReplaceFile::Lock::kNone;
    const char *unlocked = nullptr;
    if (!locks.acquire(tables, count, &unlocked)) {
        NFS_LOG("failed to lock %s, errno=%s", unlocked, strerror(errno));
        return Moved::kWriteFailed;
    }
    vekonfs::PrintedEntries records;
    const int found = readShareRecords(table, oldPath, &records);
    if (found < 0) {
        NFS_LOG("Failed to get NFS rule by %s", oldPath);
        return Moved::kReadFailed;
    }
    if (found == 0)
        return Moved::kDone;

    vekonfs::NewEntry entry;
    entry.path = newPath;
    records.fill(&entry);
    TableRewrite exports, veko, map;
    if (!exports.prepare(vekonfs::kExportsTable, oldPath, entry, held) ||
        !veko.prepare(vekonfs::kVekoTable, oldPath, entry, held))
        return Moved::kWriteFailed;
    if (count == 3) {
        /* The share's name, and so its GUID, is found under the new path:
           the share registry is changed before the tables. */
        char oldKey[4096], newKey[4096];
        if ((mapOld && vekonfs::mapKey(oldPath, newPath, oldKey, sizeof oldKey) < 0) ||
            (mapNew && vekonfs::mapKey(newPath, newPath, newKey, sizeof newKey) < 0))
            return Moved::kWriteFailed;
        vekonfs::NewEntry mapEntry = entry;
        mapEntry.path = mapNew ? newKey : nullptr;
        if (!map.prepare(vekonfs::kMapTable, mapOld ? oldKey : nullptr, mapEntry, held))
            return Moved::kWriteFailed;
    }
    TableRewrite *const rewrites[] = {&exports, &veko, &map};
    return vekonfs::commitAll(rewrites, count) ? Moved::kDone : Moved::kWriteFailed;
}

} // namespace

extern "C" int VEKONFSRuleChangePath(const char *szFile, const char *szOldPath, const char *szNewPath)
{
    vekonfs::ParserLock parserLock;
    if (!szFile || !*szFile || !VEKONFSCheckPath(szOldPath) || !VEKONFSCheckPath(szNewPath)) {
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
    switch (move(szFile, oldPath, newPath)) {
    case Moved::kDone:
        return 0;
    case Moved::kReadFailed:
        return -1;
    case Moved::kWriteFailed:
        break;
    }
    NFS_LOG("Failed to set path NFS rule from %s to %s", szOldPath, szNewPath);
    return -1;
}
