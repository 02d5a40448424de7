/*
 * Rewriting one export table: every entry of other shares is read through
 * the parser and printed again, the target's entries are dropped, the new
 * entry is appended, and the new table replaces the old one by a rename.
 * The last of the table writer's files: nfs_internal_lib.h tells the others.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "handles.h"
#include "log.h"
#include "replace_file.h"
#include "vekosdk.h"

namespace {

/* The file's own buffer: the table stream hands it text in large pieces, so
   a moderate buffer keeps the system calls few while the memory a rewrite
   needs stays the same for every table size. */
constexpr size_t kStreamBufferSize = 64u << 10;

/* Whether the share holding the path is read-only; false (logged) when that cannot be told. */
bool shareIsReadOnly(const char *path, int *readOnly)
{
    char name[493];
    char sharePath[4096];
    if (VEKOShareNamePathGet(path, name, sizeof name, sharePath, sizeof sharePath) < 0) {
        NFS_LOG("Failed to get share name from %s [0x%04X %s:%d]", path, VLIBCErrGet(), NFS_STR(VLIBCErrorGetFile()),
                VLIBCErrorGetLine());
        return false;
    }
    VEKOSHARE *raw = nullptr;
    const int found = VEKOShareGet(name, &raw);
    std::unique_ptr<VEKOSHARE, vekonfs::ReleaseWith<VEKOShareFree>> share(raw);
    if (found < 0) {
        NFS_LOG("Failed to get share %s [0x%04X %s:%d]", name, VLIBCErrGet(), NFS_STR(VLIBCErrorGetFile()),
                VLIBCErrorGetLine());
        return false;
    }
    return VLIBShareIsReadOnlyGet(share.get(), readOnly) == 0;
}

} // namespace

namespace vekonfs {

void logWriteFailure(const char *tempName, int error)
{
    NFS_LOG("failed to write %s, errno=%s", tempName, strerror(error ? error : EIO));
}

bool TableRewrite::lockSettled(const char *table)
{
    /* A change that dies while this call waits for the lock is settled too. */
    for (;;) {
        if (!settleTables(0))
            return false;
        if (lock_.acquire(table) == FileLock::kFailed) {
            NFS_LOG("failed to lock %s, errno=%s", table, strerror(errno));
            return false;
        }
        if (!interruptedChange())
            return true;
        lock_.release();
    }
}

bool TableRewrite::prepare(const char *table, const char *target, const NewEntry &entry, ReplaceFile::Lock lock)
{
    table_ = table;
    /* A name too long is refused below before any lock is taken. */
    if (lock == ReplaceFile::Lock::kTake && ReplaceFile::nameFits(table) && !lockSettled(table))
        return false;
    const SettledTables settled;
    switch (file_.begin(table, ReplaceFile::Mode::kShared, ReplaceFile::Lock::kNone, kStreamBufferSize)) {
    case ReplaceFile::kOk:
        break;
    case ReplaceFile::kNameTooLong:
        /* Refused as the platform refuses a temporary name cut short. */
        NFS_LOG("failed to open %s, errno=%s", file_.name(), strerror(EINVAL));
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    default:
        NFS_LOG("failed to open %s, errno=%s", file_.name(), strerror(errno));
        return false;
    }
    /* Only /etc/exports forces the clients of a read-only share to read-only. */
    int readOnly = 0;
    if (entry.path && tableKind(table) == TableKind::kExports && !shareIsReadOnly(entry.path, &readOnly)) {
        file_.discard();
        return false;
    }

    bool written;
    {
        TableStream out(file_.stream());
        int rejected = 0;
        char lastPath[NFS_PATH_SIZE] = "";
        written = copyOtherEntries(out, table, target, entry.alsoReplaced, file_.name(), &rejected, lastPath);
        if (written && entry.path) {
            if (entry.clients) {
                written = NFSExportClientsWrite(&out, entry.path, entry.clients,
                                                readOnly ? ClientAccess::kReadOnly : ClientAccess::kAsRuled);
            } else {
                if (readOnly)
                    out.add(entry.readOnlyText, entry.readOnlyLength);
                else
                    out.add(entry.text, entry.length);
            }
        }
        /* The new entry goes before an entry the server's tools reject,
           which with all after it is kept as it is. */
        if (written && rejected)
            written = copyTail(out, table, rejected, target, entry.alsoReplaced, lastPath);
    }
    if (written) {
        if (file_.finish() == ReplaceFile::kOk)
            return true;
        logWriteFailure(file_.name(), errno);
    }
    if (!file_.discard())
        NFS_LOG("Failed to remove %s", file_.name());
    return false;
}

bool TableRewrite::commit()
{
    if (file_.install() == ReplaceFile::kOk) {
        committed_ = true;
        return true;
    }
    NFS_LOG("failed to rename %s to %s, errno=%s", file_.name(), table_, strerror(errno));
    if (!file_.discard())
        NFS_LOG("Failed to remove %s", file_.name());
    return false;
}

bool TableRewrite::keepOld()
{
    if (kept_.keep(table_))
        return true;
    NFS_LOG("failed to keep %s as %s, errno=%s", table_, kept_.name(), strerror(errno));
    return false;
}

bool TableRewrite::restoreOld()
{
    if (!committed_ || kept_.restore())
        return true;
    if (kept_.kept()) /* the old table stays under the name logged here */
        NFS_LOG("failed to rename %s to %s, errno=%s", kept_.name(), table_, strerror(errno));
    else
        NFS_LOG("Failed to remove %s", table_);
    return false;
}

void TableRewrite::dropOld()
{
    if (!kept_.drop())
        NFS_LOG("Failed to remove %s", kept_.name());
}

bool commitAll(TableRewrite *const *rewrites, int count)
{
    if (count == 1)
        return rewrites[0]->commit();
    auto dropAll = [&] {
        for (int i = 0; i < count; ++i)
            rewrites[i]->dropOld();
    };
    constexpr int kMax = FileLockSet::kMax;
    JournalEntry entries[kMax] = {};
    bool kept = count <= kMax;
    for (int i = 0; i < count && kept; ++i) {
        kept = rewrites[i]->keepOld();
        entries[i] = rewrites[i]->journalEntry();
    }
    StepJournal journal;
    if (!kept || !journal.record(entries, count)) {
        dropAll();
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (rewrites[i]->commit())
            continue;
        /* The tables replaced so far get their old files back, last first. */
        for (int j = i - 1; j >= 0; --j) {
            if (!rewrites[j]->restoreOld()) {
                /* Going on would mix the tables more: the journal and the kept files stay for the next call. */
                NFS_LOG("Export tables left inconsistent: %s keeps the change for the next call to undo", kTableJournal);
                NFS_ERR(ERR_TABLES_INCONSISTENT);
                return false;
            }
        }
        dropAll();
        journal.remove();
        return false;
    }
    dropAll();
    journal.remove();
    return true;
}

} // namespace vekonfs
