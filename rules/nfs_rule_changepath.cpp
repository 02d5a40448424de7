/*
 * Moving a share's rules from its old path to a new one in every export
 * table. Each table's own records of the share are printed under the new
 * path as the copy pass prints other shares' entries, every option kept,
 * and replace the entries of both paths. All tables are locked for the
 * whole call, written completely, and only then renamed into place.
 */
#define NFS_UNIT "nfs_rule_changepath"

#include "nfs_rule_changepath.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "export_table_pass.h"
#include "file_lock.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "nfs_extend_option_map.h"
#include "nfs_internal_lib.h"
#include "nfs_rule_set_all.h"
#include "vekonfs.h"
#include "vekosdk.h"

namespace {

/* Which of the tables names the same file as `table`; -1 when none does or that cannot be told. */
int sameFileAs(const char *table, const char *const *tables, int count)
{
    struct stat named;
    if (stat(table, &named) != 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        struct stat st;
        if (stat(tables[i], &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino)
            return i;
    }
    return -1;
}

/* The records of the table whose path names the share: 1 when there are some, 0 when none, -1 (logged) on failure. */
int countShareRecords(const char *table, const char *path)
{
    vekonfs::ExportTablePass pass;
    if (!pass.open(table))
        return -1;
    size_t count = 0;
    const int err = pass.each([&](const exportent &record) {
        count += vekonfs::namesTarget(record.path, path);
        return true;
    });
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return -1;
    }
    return count > 0;
}

/* One table of a move and the share's entries in it, collected by the table's own rewrite. */
struct ShareTable final : vekonfs::RecordSink {
    const char *table = nullptr;
    /* The key of the entries that go, and of those that take their place;
       null when the share has none there before, or after. */
    const char *oldKey = nullptr;
    const char *newKey = nullptr;
    /* Printed under the new key: the table's records under the old key,
       those under the new one (a move done before), and, when it has
       neither, another table's. */
    vekonfs::PrintedEntries moved, present, borrowed;
    vekonfs::TableRewrite rewrite;

    /* Copies the table's other records into the rewrite and prints the
       share's; a failed read is stored in *readError when given. */
    bool copy(int *readError)
    {
        if (newKey && (!moved.open(table, newKey) || !present.open(table, newKey)))
            return false;
        const char *target = oldKey ? oldKey : newKey;
        return rewrite.begin(table, vekonfs::ReplaceFile::Lock::kNone) &&
               rewrite.copy(target, oldKey ? newKey : nullptr, this, readError) && moved.close() && present.close();
    }
    bool take(const exportent &record, bool namesTarget, bool namesAlso) override
    {
        /* Without an old key the target is the new one. */
        const bool old = oldKey && namesTarget, now = oldKey ? namesAlso : namesTarget;
        return (!old || moved.add(&record)) && (!now || present.add(&record));
    }
    /* What the table had of the share: the records of the old key, else those of the new one; null when none. */
    const vekonfs::PrintedEntries *own() const
    {
        if (!moved.empty())
            return &moved;
        return present.empty() ? nullptr : &present;
    }
};

/* Whose entries a table without any of the share's takes: the clients' own
   settings first, /etc/exports (read-only for a read-only share) last. */
constexpr int kLendingOrder[] = {1, 2, 0};

/*
 * Fills a table that holds none of the share's entries with another's,
 * else with those read from `named` under the old path; nothing when none
 * has any. False (logged) on failure.
 */
bool borrowEntries(ShareTable *shares, int count, ShareTable *into, const char *named, const char *oldPath)
{
    const char *from = named, *key = oldPath;
    for (int i : kLendingOrder) {
        if (i < count && shares[i].own()) {
            from = shares[i].table;
            key = shares[i].moved.empty() ? shares[i].newKey : shares[i].oldKey;
            break;
        }
    }
    return into->borrowed.open(into->table, into->newKey) &&
           vekonfs::readShareEntries(from, key, nullptr, &into->borrowed, nullptr);
}

/* The names of the shares whose own path is one of the two: the moving share, before and after the registry knows its new path. */
int movingShareNames(const char *const paths[2], char (&names)[2][4096])
{
    int found = 0;
    for (int i = 0; i < 2; ++i) {
        char ownPath[4096], normal[4096];
        if (VEKOShareNamePathGet(paths[i], names[found], sizeof names[found], ownPath, sizeof ownPath) >= 0 &&
            vekonfs::normalisePath(ownPath, normal, sizeof normal) && strcmp(normal, paths[i]) == 0)
            ++found;
    }
    return found;
}

/* The map table's keys of the move; false (logged) when one cannot be told or another share has it. */
bool mapKeys(const char *oldPath, const char *newPath, bool mapOld, bool mapNew, char (&keys)[2][4096],
             ShareTable *map)
{
    const char *const paths[2] = {oldPath, newPath};
    const bool kept[2] = {mapOld, mapNew};
    bool onGuidDisk[2] = {false, false};
    for (int i = 0; i < 2; ++i)
        if (kept[i] && vekonfs::diskKey(paths[i], keys[i], sizeof keys[i], &onGuidDisk[i]) < 0)
            return false;
    map->oldKey = mapOld ? keys[0] : nullptr;
    map->newKey = mapNew ? keys[1] : nullptr;
    if (!onGuidDisk[0] && !onGuidDisk[1])
        return true;
    char names[2][4096];
    const int found = movingShareNames(paths, names);
    const char *const own[2] = {names[0], names[1]};
    for (int i = 0; i < 2; ++i)
        if (onGuidDisk[i] && vekonfs::keyShared(keys[i], own, found, found ? names[0] : newPath))
            return false;
    return true;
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
    const char *unlocked = nullptr;
    if (!locks.acquire(tables, count, &unlocked)) {
        NFS_LOG("failed to lock %s, errno=%s", unlocked, strerror(errno));
        return RuleMove::kWriteFailed;
    }
    if (!settleTables(count))
        return RuleMove::kWriteFailed;
    const SettledTables settled;

    /* Each table moves its own records, and a move done before (in some
       tables or all) is taken up where it is: the entries of both paths
       are replaced, so that a repeated move gives what one move gives. */
    ShareTable shares[3];
    for (int i = 0; i < 2; ++i) {
        shares[i].table = tables[i];
        shares[i].oldKey = oldPath;
        shares[i].newKey = newPath;
    }
    shares[2].table = kMapTable;
    /* The table the rule is read from is read by its own rewrite, first,
       when it is /etc/exports or /etc/exports_veko; any other by a pass of its own. */
    const int namedAt = sameFileAs(table, tables, 2);
    int named = 0;
    if (namedAt >= 0) {
        int readError = 0;
        if (!shares[namedAt].copy(&readError)) {
            if (!readError)
                return RuleMove::kWriteFailed;
            NFS_LOG("failed to read %s, errno=%s", table, strerror(readError));
            NFS_LOG("Failed to get NFS rule by %s", oldPath);
            return RuleMove::kReadFailed;
        }
        named = !shares[namedAt].moved.empty();
    } else if ((named = countShareRecords(table, oldPath)) < 0) {
        NFS_LOG("Failed to get NFS rule by %s", oldPath);
        return RuleMove::kReadFailed;
    }
    char mapKeyTexts[2][4096];
    if (count == 3 && !mapKeys(oldPath, newPath, mapOld, mapNew, mapKeyTexts, &shares[2]))
        return RuleMove::kWriteFailed;
    bool anyMoved = named > 0;
    for (int i = 0; i < count; ++i) {
        if (i != namedAt && !shares[i].copy(nullptr))
            return RuleMove::kWriteFailed;
        anyMoved = anyMoved || !shares[i].moved.empty();
    }
    if (!anyMoved)
        return RuleMove::kDone;

    TableRewrite *rewrites[3];
    for (int i = 0; i < count; ++i) {
        ShareTable &share = shares[i];
        const PrintedEntries *entries = share.own();
        if (share.newKey && !entries) {
            if (!borrowEntries(shares, count, &share, table, oldPath))
                return RuleMove::kWriteFailed;
            entries = &share.borrowed;
        }
        NewEntry entry;
        if (share.newKey && !entries->empty()) {
            entry.path = share.newKey;
            entries->fill(&entry);
        }
        if (!share.rewrite.end(entry))
            return RuleMove::kWriteFailed;
        rewrites[i] = &share.rewrite;
    }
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
