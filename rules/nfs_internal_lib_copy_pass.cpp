/*
 * The copy pass: every record of the old table but the target's, printed
 * again in the table's layout, or refused (logged, the table left as it
 * is) when the layout cannot write it so that it reads back the same.
 * Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "export_table_pass.h"
#include "log.h"
#include "nfs_internal_lib_entry_copier.h"

namespace vekonfs {

namespace {

/*
 * What of a copied record the layout cannot write so that it reads back
 * the same; null when it can all be kept.
 */
const char *unkeepable(const exportent *record)
{
    if (!printableValue(record->mountpoint))
        return "the mount point";
    if ((record->fslocMethod == 1 || record->fslocMethod == 2) && !printableValue(record->fslocData))
        return "the file system location";
    if (!printableValue(record->uuid))
        return "the file system id";
    /* A line's default word sets up flavours for its client; an export to
       every host that its line leaves implied is written as a default word. */
    if (record->reserved == EXPORTENT_EVERY_HOST_IMPLIED && ownApartFromFlavours(record))
        return "the client's own settings apart from its flavours'";
    return nullptr;
}

/* Whether a record with texts of its own (a UUID, a mount point, a file
   system location) would be written in a client word longer than the 511
   bytes that the server's tools read, or one they read otherwise (a text
   holding a ')'). */
bool longTexts(const exportent *record)
{
    if (!record->uuid && !record->mountpoint && record->fslocMethod != 1 && record->fslocMethod != 2)
        return false;
    /* An unknown location method is logged where the entry is written. */
    if (record->fslocMethod < 0 || record->fslocMethod > 2)
        return false;
    TableStream counter(nullptr);
    putHost(counter, NFS_STR(record->hostname), HostAfter::kDefaultWord);
    putOptions(counter, record, EntryOrigin::kCopied);
    return counter.wordLength() > kMaxClientWord || counter.unfit();
}

} // namespace

/* The copier's messages; none from one that checks a text in memory. */
#define COPIER_LOG(...)                                                                                                \
    do {                                                                                                               \
        if (!quiet_)                                                                                                   \
            NFS_LOG(__VA_ARGS__);                                                                                      \
    } while (0)

bool EntryCopier::putPath(const exportent *record)
{
    /* Two lines of one path kept apart only by dropped records would be
       one line when the output is read and printed again. */
    if (droppedSinceLine_ && strcmp(record->path, lastLine_) == 0)
        printsAgain_ = false;
    droppedSinceLine_ = false;
    const size_t len = strnlen(record->path, sizeof lastLine_ - 1);
    memcpy(lastLine_, record->path, len);
    lastLine_[len] = '\0';
    const size_t at = out_.written();
    NFSExportPathWrite(&out_, record->path);
    /* The line feed before the path is no part of its word. */
    if (out_.written() - at - 1 > kMaxPathWord || strnlen(record->path, sizeof record->path) > kMaxPathLength ||
        out_.unfit()) {
        COPIER_LOG("%s: the path %s cannot be kept, it or its written form is longer than the server's tools "
                "read; table left unchanged", table_, record->path);
        return false;
    }
    return true;
}

void EntryCopier::startDefaultWord()
{
    out_.ch('\t');
    out_.beginWord();
    out_.ch('-');
}

bool EntryCopier::clientDone(const exportent *record)
{
    if (out_.wordLength() > kMaxClientWord) {
        COPIER_LOG("%s: the options of %s for %s cannot be kept, its client entry would be longer than %zu bytes; "
                "table left unchanged", table_, record->path, NFS_STR(record->hostname), kMaxClientWord);
        return false;
    }
    if (out_.unfit()) {
        COPIER_LOG("%s: the client %s of %s cannot be kept, the server's tools would read its entry otherwise; "
                "table left unchanged", table_, NFS_STR(record->hostname), record->path);
        return false;
    }
    if (out_.failed()) {
        if (!quiet_)
            logWriteFailure(tempName_, errno);
        return false;
    }
    return true;
}

bool EntryCopier::copy(const exportent *record)
{
    /* A path cut to nothing at an escaped NUL byte has no written form. */
    if (!record->path[0]) {
        COPIER_LOG("%s: an empty export path cannot be kept; table left unchanged", table_);
        return false;
    }
    const bool implied = record->reserved == EXPORTENT_EVERY_HOST_IMPLIED;
    /* A host that begins with '-' is read as one only right after a
       default word: it gets a line of its own, after one. */
    const bool dash = !implied && record->hostname && record->hostname[0] == '-';
    lastHostDash_ = dash;
    if (strcmp(record->path, remembered_) != 0) {
        const size_t len = strnlen(record->path, sizeof remembered_ - 1);
        memcpy(remembered_, record->path, len);
        remembered_[len] = '\0';
        lineDue_ = true;
        /* Equal paths compare alike, so the target test is made once per path. */
        namesTarget_ = target_ && namesTarget(record->path, target_);
        namesAlso_ = alsoTarget_ && namesTarget(record->path, alsoTarget_);
    }
    if (namesTarget_ || namesAlso_) {
        droppedSinceLine_ = true;
        return !sink_ || sink_->take(*record, namesTarget_, namesAlso_);
    }
    /* An export to every host that its line left implied is written the
       same way, as a line ending in default options: the server's tools
       keep it apart from a client written "*". */
    /* Most clients have the fields of one whose option text is kept, and
       that one passed every check below: no text of its own, and settings
       that an option list with its flavours gives. */
    OptionTextCache::Lookup lookup;
    const char *kept;
    size_t keptLength;
    if (!implied && !dash && options_.find(record, &lookup, &kept, &keptLength)) {
        if (lineDue_ && !putPath(record))
            return false;
        lineDue_ = false;
        putHost(out_, NFS_STR(record->hostname));
        out_.add(kept, keptLength);
        return clientDone(record);
    }
    if (const char *what = unkeepable(record)) {
        COPIER_LOG("%s: %s of %s for %s cannot be kept; table left unchanged", table_, what, record->path,
                NFS_STR(record->hostname));
        return false;
    }
    /* A client whose own settings no option list can give beside its
       flavours' gets a line of its own: a default word sets up the
       flavours, and its option list, without a sec=, its own settings. */
    const bool apart = !implied && ownApartFromFlavours(record);
    /* Texts that could make the client word longer than the server's
       tools read, or end its option list, go into the default word of
       such a line. */
    const bool split = !implied && longTexts(record);
    if (lineDue_ || implied || apart || split || dash) {
        if (!putPath(record))
            return false;
        lineDue_ = implied || apart || split || dash;
    }
    if (implied) {
        startDefaultWord();
        putOptionList(out_, record, EntryOrigin::kCopied, FlavoursIn::kList, TextsIn::kList);
    } else if (apart || split || dash) {
        startDefaultWord();
        /* The flavours start from the client's own settings, as they
           would in its own option list. */
        if (apart) {
            putFlagWords(out_, record->flags, EntryOrigin::kCopied);
            putNumericId(out_, record);
            putFlavourGroups(out_, record->secinfo, flavoursEnd(record), record->flags & kFlavourBits);
        }
        if (split)
            putTexts(out_, record, UuidText::kWrite);
        if (out_.wordLength() > kMaxClientWord || out_.unfit()) {
            COPIER_LOG("%s: the options of %s for %s cannot be kept, their default options would be longer than "
                    "%zu bytes; table left unchanged", table_, record->path, NFS_STR(record->hostname),
                    kMaxClientWord);
            return false;
        }
        putHost(out_, NFS_STR(record->hostname), HostAfter::kDefaultWord);
        putOptions(out_, record, EntryOrigin::kCopied, apart ? FlavoursIn::kDefaultWord : FlavoursIn::kList,
                   split ? TextsIn::kDefaultWord : TextsIn::kList);
    } else {
        options_.writeAndKeep(out_, record, lookup);
    }
    return clientDone(record);
}

#undef COPIER_LOG

int openTable(ExportTablePass &pass, const char *table)
{
    if (access(table, R_OK) != 0) {
        if (errno == ENOENT)
            return 0;
        NFS_LOG("%s NOT found, errno=%s", table, strerror(errno));
        return -1;
    }
    return pass.open(table) ? 1 : -1;
}

bool readToEnd(const ExportTablePass &pass, const char *table, int err, int *rejected)
{
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return false;
    }
    /* The server's tools read nothing after an entry they reject; a
       rewrite would drop or repair it and export what lies after it,
       unless it keeps that part as it is. */
    const char *why;
    const int line = pass.rejectedLine(&why);
    if (rejected) {
        *rejected = line;
        return true;
    }
    if (line) {
        NFS_LOG("%s:%d: the server's tools stop reading the table at this entry (%s); table left unchanged",
                table, line, why);
        return false;
    }
    return true;
}

bool copyOtherEntries(TableStream &out, const char *table, const char *target, const char *alsoTarget,
                      const char *tempName, RecordSink *sink, int *readError, CopyOutcome *outcome)
{
    EntryCopier copier(out, table, target, alsoTarget, tempName, sink);
    int rejected = 0;
    const bool copied = eachTableRecord(
        table, [&](const exportent &record) { return copier.copy(&record); }, readError,
        outcome ? &rejected : nullptr);
    if (!copied)
        return false;
    /* The server's tools may reject that entry for the host before it, which
       they read its entry after; what is written before it differs. */
    if (rejected && copier.lastHostDash()) {
        NFS_LOG("%s:%d: the server's tools stop reading the table at this entry, read after a host that begins "
                "with '-'; table left unchanged", table, rejected);
        return false;
    }
    if (outcome) {
        outcome->printsAgain = copier.printsAgain() && !rejected;
        snprintf(outcome->lastLine, sizeof outcome->lastLine, "%s", copier.lastLinePath());
        outcome->rejected = rejected;
        snprintf(outcome->lastPath, sizeof outcome->lastPath, "%s", copier.lastPath());
    }
    return true;
}

} // namespace vekonfs
