/*
 * The journal of a change that replaces several export tables together.
 * Before its first rename the change records, in /etc/exports.vekonfs-journal
 * (flushed, and the directory with it), each table's new file and the name
 * its old file is kept under, and holds a lock on the journal for as long
 * as it runs; the record goes only after the last rename and the flush of
 * the directory. A journal that nobody holds belongs to a change that died
 * half-way: every later call that touches a table first finishes that
 * change (when every new file is still there or already in place) or
 * undoes it, under the tables' locks taken in the change's own order.
 */
#ifndef VEKONFS_RULES_TABLE_JOURNAL_H
#define VEKONFS_RULES_TABLE_JOURNAL_H

#include "descriptor.h"

namespace vekonfs {

inline constexpr char kTableJournal[] = "/etc/exports.vekonfs-journal";

/* One table of a change: the table, its new (temporary) file, and the name its old file is kept under (null: none). */
struct JournalEntry {
    const char *table;
    const char *newFile;
    const char *kept;
};

/* The record of a running change; its lock is held until the object goes. */
class StepJournal {
public:
    StepJournal() = default;
    StepJournal(const StepJournal &) = delete;
    StepJournal &operator=(const StepJournal &) = delete;

    /* Writes, flushes and puts the record in place; false (logged) when it cannot, and then nothing is left. */
    bool record(const JournalEntry *entries, int count);
    /* Removes the record and flushes the directory; false (logged) when it stays for the next call to clear. */
    bool remove();

private:
    Descriptor fd_;
};

/*
 * Finishes or undoes a change that a journal shows and that no process runs
 * any more, logging one line that says which. The caller holds the locks of
 * the first `held` tables in lock order (/etc/exports, /etc/exports_veko,
 * /etc/exports_map); the others are taken here and released again. True
 * when there was nothing to do, a running change holds the journal, or the
 * tables were put in order; false (logged, ERR_TABLES_INCONSISTENT) when
 * that failed and the journal stays for a later call.
 */
bool settleTables(int held);

/* Whether a journal is there that no running change holds. */
bool interruptedChange();

/*
 * Marks, for the calling thread, that the tables are settled: the call
 * holds the locks it needs and has recovered, so that the passes over
 * tables inside it neither recover again nor take a lock it holds.
 */
class SettledTables {
public:
    SettledTables();
    ~SettledTables();
    SettledTables(const SettledTables &) = delete;
    SettledTables &operator=(const SettledTables &) = delete;
    static bool active();
};

} // namespace vekonfs

#endif
