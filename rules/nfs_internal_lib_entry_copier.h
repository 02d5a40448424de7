/*
 * The copy pass's printer of old records: each record in the table's
 * layout, on its path's line or on a line of its own where the layout
 * needs one, or refused (logged) when it cannot be written so that it reads
 * back the same. Part of the table writer's unit, for the copy pass and the
 * entries of a moved share; its includer defines NFS_UNIT.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_ENTRY_COPIER_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_ENTRY_COPIER_H

#include "export_table_pass.h"
#include "nfs_internal_lib.h"
#include "nfs_internal_lib_option_cache.h"

namespace vekonfs {

/* Copies the records of a table, but those whose path names one of the targets (null: none), in the table's layout. */
class EntryCopier {
public:
    EntryCopier(TableStream &out, const char *table, const char *target, const char *alsoTarget,
                const char *tempName, RecordSink *sink = nullptr)
        : out_(out), table_(table), target_(target), alsoTarget_(alsoTarget), tempName_(tempName), sink_(sink)
    {
    }

    /* Writes one record; false (logged) when it cannot be kept or the stream failed. */
    bool copy(const exportent *record);
    /* Whether the last record read, copied or not, has a host that begins
       with '-', which the server's tools read an entry after it with. */
    bool lastHostDash() const { return lastHostDash_; }
    /* The path of the last record read, copied or not. */
    const char *lastPath() const { return remembered_; }

    /* A copier that only checks a text in memory: it refuses as it would, but logs nothing. */
    void quiet() { quiet_ = true; }

    /* Whether the copy pass prints what was written so far again as it is
       (see CopyOutcome); the path of the last line started, "" for none. */
    bool printsAgain() const { return printsAgain_; }
    const char *lastLinePath() const { return lastLine_; }

private:
    /* Starts the record's line; false (logged) when its path cannot be kept. */
    bool putPath(const exportent *record);
    /* The checks after a client word; false (logged) when it cannot be kept. */
    bool clientDone(const exportent *record);
    /* A tab and the start of a default word, "-". */
    void startDefaultWord();

    TableStream &out_;
    const char *table_;
    const char *target_;
    const char *alsoTarget_;
    const char *tempName_;
    RecordSink *sink_; /* takes the records not copied; null: they are dropped */
    OptionTextCache options_;
    /* The path of the record read last: records of one path in a row share a line. */
    char remembered_[NFS_PATH_SIZE] = "";
    bool lineDue_ = false;
    bool namesTarget_ = false, namesAlso_ = false;
    char lastLine_[EXPORTENT_PATH_SIZE] = "";
    bool droppedSinceLine_ = false;
    bool printsAgain_ = true;
    bool quiet_ = false;
    bool lastHostDash_ = false;
};

/* Opens a pass over the table: 1 open, 0 when the table does not exist (it holds nothing), -1 (logged) when it cannot be read. */
int openTable(ExportTablePass &pass, const char *table);

/* Whether a pass read the table to its end: false (logged) for the errno
   value of a failed read, or where the parser stopped at an entry that the
   server's tools reject, which hides every later line from them, unless
   `rejected` takes that entry's line. */
bool readToEnd(const ExportTablePass &pass, const char *table, int err, int *rejected = nullptr);

/*
 * Hands each record of the table to visit(record) until it answers false.
 * True when every record was visited (a table that does not exist has
 * none); false when visit refused one (it has logged) or the table cannot
 * be read (logged; with `readError` a failed read is not logged but its
 * errno value stored there).
 */
template <typename Visit>
bool eachTableRecord(const char *table, Visit visit, int *readError = nullptr, int *rejected = nullptr)
{
    ExportTablePass pass;
    const int opened = openTable(pass, table);
    if (opened <= 0)
        return opened == 0;
    bool refused = false;
    const int err = pass.each([&](const exportent &record) {
        refused = !visit(record);
        return !refused;
    });
    if (err && readError && !refused) {
        *readError = err;
        return false;
    }
    return !refused && readToEnd(pass, table, err, rejected);
}

} // namespace vekonfs

#endif
