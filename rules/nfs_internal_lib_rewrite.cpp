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
#include "table_snapshot.h"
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

bool TableRewrite::begin(const char *table, ReplaceFile::Lock lock)
{
    table_ = table;
    /* A name too long is refused below before any lock is taken. */
    if (lock == ReplaceFile::Lock::kTake && ReplaceFile::nameFits(table) && !lockSettled(table))
        return false;
    return openTemporary();
}

bool TableRewrite::openTemporary()
{
    out_.reset();
    switch (file_.begin(table_, ReplaceFile::Mode::kShared, ReplaceFile::Lock::kNone, kStreamBufferSize)) {
    case ReplaceFile::kOk:
        out_.emplace(file_.stream(), TableStream::kHashed);
        return true;
    case ReplaceFile::kNameTooLong:
        /* Refused as the platform refuses a temporary name cut short. */
        NFS_LOG("failed to open %s, errno=%s", file_.name(), strerror(EINVAL));
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    default:
        NFS_LOG("failed to open %s, errno=%s", file_.name(), strerror(errno));
        return false;
    }
}

bool TableRewrite::lookUpReadOnly(const NewEntry &entry)
{
    /* Only /etc/exports forces the clients of a read-only share to read-only. */
    if (readOnly_ >= 0 || !entry.path || tableKind(table_) != TableKind::kExports) {
        readOnly_ = readOnly_ > 0;
        return true;
    }
    int readOnly = 0;
    if (!shareIsReadOnly(entry.path, &readOnly)) {
        abandon();
        return false;
    }
    readOnly_ = readOnly != 0;
    return true;
}

bool TableRewrite::copy(const char *target, const char *alsoTarget, RecordSink *sink, int *readError)
{
    target_ = target;
    alsoTarget_ = alsoTarget;
    const SettledTables settled;
    switch (copyMarkedTable(*out_, table_, target, alsoTarget, file_.name(), sink, &copied_)) {
    case MarkedCopy::kCopied:
        return true;
    case MarkedCopy::kFailed:
        abandon();
        return false;
    case MarkedCopy::kDiffers:
        /* The lines copied so far go: the table is read through the parser from its start. */
        if (!openTemporary())
            return false;
        break;
    case MarkedCopy::kNotMarked:
        break;
    }
    if (copyOtherEntries(*out_, table_, target, alsoTarget, file_.name(), sink, readError, &copied_))
        return true;
    abandon();
    return false;
}

bool TableRewrite::end(const NewEntry &entry)
{
    if (!lookUpReadOnly(entry))
        return false;
    bool printsAgain = copied_.printsAgain;
    bool written = appendEntry(*out_, entry, readOnly_, table_, copied_.lastLine, &printsAgain);
    /* The new entry goes before an entry the server's tools reject, which
       with all after it is kept as it is. */
    if (written && copied_.rejected) {
        written = copyTail(*out_, table_, copied_.rejected, target_, alsoTarget_, copied_.lastPath);
        printsAgain = false;
    }
    out_->flush(); /* hands the rest of the text to the file */
    const ContentHash printed = out_->hash();
    out_.reset();
    if (written) {
        if (file_.finish() == ReplaceFile::kOk) {
            if (printsAgain)
                markTable(file_.name(), printed);
            return true;
        }
        logWriteFailure(file_.name(), errno);
    }
    abandon();
    return false;
}

bool TableRewrite::abandon()
{
    out_.reset();
    if (file_.discard())
        return true;
    NFS_LOG("Failed to remove %s", file_.name());
    return false;
}

bool TableRewrite::prepare(const char *table, const char *target, const NewEntry &entry, ReplaceFile::Lock lock)
{
    /* The read-only lookup comes before the copy pass: a share that cannot be told costs no pass. */
    return begin(table, lock) && lookUpReadOnly(entry) && copy(target, entry.alsoReplaced, nullptr, nullptr) &&
           end(entry);
}

bool TableRewrite::commit()
{
    if (file_.install() == ReplaceFile::kOk) {
        committed_ = true;
        /* The table's identity has changed too; its snapshot's memory goes now. */
        forgetSnapshot(table_);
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
