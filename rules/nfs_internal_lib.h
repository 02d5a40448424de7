/*
 * The export table writers: the text layout of /etc/exports,
 * /etc/exports_veko and /etc/exports_map. Internal to the library; the
 * folder's header for the files of the exported functions. One source unit
 * ("nfs_internal_lib" in its log lines) over several files, each needing
 * only those before it: the table stream that text is collected in and the
 * escaped path (nfs_internal_lib_table_stream.*); a client entry's words,
 * its security flavour groups and the rest of its option list
 * (nfs_internal_lib_entry_format.h, _flavour_groups.cpp,
 * _entry_format.cpp); the checks of a rule and of table and share paths
 * (_checks.cpp); the copy pass that prints the old table's records again,
 * with its cache of option texts (_option_cache.h, _copy_pass.cpp), and
 * the rest of a table kept as it is behind an entry the server's tools
 * reject (_kept_tail.cpp); the entries of a moved share printed into memory (_printed_entries.cpp); the
 * copy of a table that the copy pass prints again as it is, and its mark
 * (_marked_copy.cpp); and the rewrite and replacement of a table
 * (_rewrite.cpp). The copy pass and the rewrite read tables through
 * export_table_pass.h.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_H

#include <stdio.h>
#include <string.h>

#include <memory>
#include <optional>

#include "nfs_internal_lib_entry_format.h"
#include "nfs_internal_lib_table_stream.h"
#include "file_lock.h"
#include "replace_file.h"
#include "table_journal.h"
#include "vekonfs.h"

namespace vekonfs {

/* True when a '/'-separated component of the path is "." or "..". */
bool hasDotComponent(const char *path);

/* The longest client word ("host(options)") of a table that the NFS
   server's tools read back (a longer one ends their reading), the longest
   path they and the parser take, and a bound on its escaped word that they
   are known to read. */
constexpr size_t kMaxClientWord = kWordBuffer - 1;
constexpr size_t kMaxPathLength = kPathBuffer - 1;
constexpr size_t kMaxPathWord = 3072;

/* Whether `p` starts an escape of one byte as the server's tools decode
   it, a backslash and three octal digits, the first 0 to 3; the byte goes
   to *byte. The four bytes must be readable, or the text end in a NUL. */
inline bool octalEscape(const char *p, char *byte)
{
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    if (p[0] != '\\' || p[1] < '0' || p[1] > '3' || !octal(p[2]) || !octal(p[3]))
        return false;
    *byte = static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
    return true;
}

/* The tables, in the order in which a call that rewrites several locks and replaces them. */
inline constexpr char kExportsTable[] = "/etc/exports";
inline constexpr char kVekoTable[] = "/etc/exports_veko";
inline constexpr char kMapTable[] = "/etc/exports_map";

/*
 * Which table whose name decides something a path names, however it is
 * spelled ("/etc//exports", "/etc/./exports", a linked directory or file):
 * the same file, or the file that a rewrite through the path replaces.
 * A path that names both is /etc/exports, the stricter.
 */
enum class TableKind { kOther, kExports, kMap };
TableKind tableKind(const char *table);

/*
 * A path without doubled or trailing slashes, as the NFS server's tools
 * read it. False when it does not fit in `size` bytes.
 */
bool normalisePath(const char *path, char *out, size_t size);

/*
 * Whether a share path still lies on a volume once its links are followed:
 * its deepest part that exists resolves to a path that passes
 * VEKONFSCheckPath. A path of which nothing below "/" exists passes.
 */
bool staysOnVolume(const char *path);

/* Takes the records that a copy pass does not copy: those whose path names
   its target, or its other target. False (it has logged) stops the pass. */
class RecordSink {
public:
    virtual bool take(const exportent &record, bool namesTarget, bool namesAlso) = 0;

protected:
    ~RecordSink() = default;
};

/*
 * What a copy pass tells of its output, for the mark of the rewritten table
 * (nfs_internal_lib_marked_copy.cpp): whether a copy pass reading it would
 * print it again byte for byte (not so where two lines of one path were
 * kept apart only by dropped records), and the path of its last line.
 */
struct CopyOutcome {
    bool printsAgain = true;
    char lastLine[EXPORTENT_PATH_SIZE] = "";
    /* The line of an entry the server's tools reject, where they stop
       reading (0: none), and the path of the last record read before it. */
    int rejected = 0;
    char lastPath[NFS_PATH_SIZE] = "";
};

/* What takes the place of the target's entries in a rewritten table. */
struct NewEntry {
    /* The path (or key) of the new entry; null when the target's entries are only removed. */
    const char *path = nullptr;
    /* Another path (or key) whose entries the new entry replaces as well, or null. */
    const char *alsoReplaced = nullptr;
    /* The entry's clients: a rule's, or entries printed already under the
       path, their lines included, as they are and with every client
       read-only (for a read-only share in /etc/exports). */
    const NFSClientRuleExt *clients = nullptr;
    const char *text = nullptr;
    size_t length = 0;
    const char *readOnlyText = nullptr;
    size_t readOnlyLength = 0;
};

/*
 * One table rewritten into a temporary file beside it and flushed to disk,
 * to be renamed over the table by commit(). The table's lock is held from
 * before the table is read until commit() or the end of the rewrite: taken
 * by prepare(), which first settles the tables (table_journal.h), or by the
 * caller for several tables at once, who settles them itself.
 */
class TableRewrite {
public:
    TableRewrite() = default;
    TableRewrite(const TableRewrite &) = delete;
    TableRewrite &operator=(const TableRewrite &) = delete;

    /*
     * Copies every record of the table whose path does not name the target
     * (null: none is dropped) and appends the new entry. In /etc/exports
     * the clients of a read-only share (looked up by the entry's path) are
     * read-only. False (logged) on failure; no temporary file is left.
     * With ReplaceFile::Lock::kTake, an interrupted change of several
     * tables is finished or undone first; when that fails, so does the
     * rewrite (ERR_TABLES_INCONSISTENT).
     */
    bool prepare(const char *table, const char *target, const NewEntry &entry, ReplaceFile::Lock lock);

    /*
     * prepare() in steps, for a caller that needs the target's records
     * before it knows the new entry: begin() takes the lock (as prepare())
     * and opens the temporary file; copy() copies every record that names
     * neither target and hands those that do to `sink` (null: dropped);
     * end() appends the new entry and flushes the file. Each is false
     * (logged) on failure, except a failed read of the table in copy(),
     * which with `readError` is stored there (its errno value) for the
     * caller to report. A rewrite that goes before end() leaves no file.
     */
    bool begin(const char *table, ReplaceFile::Lock lock);
    bool copy(const char *target, const char *alsoTarget, RecordSink *sink, int *readError);
    bool end(const NewEntry &entry);

    /* Renames the prepared file over the table; false (logged) on failure. */
    bool commit();

    /*
     * For a commit of several tables: keepOld() links the old table under
     * a second name beside it (nothing for a table that does not exist;
     * false, logged, when the link cannot be made), restoreOld() puts it
     * back after commit(), and dropOld() removes the second name.
     */
    bool keepOld();
    bool restoreOld();
    void dropOld();
    /* The table's line of the journal of a commit of several tables. */
    JournalEntry journalEntry() const { return {table_, file_.name(), kept_.kept() ? kept_.name() : nullptr}; }

private:
    /* Takes the table's lock once no interrupted change of several tables is left. */
    bool lockSettled(const char *table);
    /* Whether the share of the entry's path is read-only where that counts (/etc/exports); false (logged) when it cannot be told. */
    bool lookUpReadOnly(const NewEntry &entry);
    /* Removes the temporary file after a failure; false when it stays. */
    bool abandon();
    /* Opens the temporary file, at the start of the rewrite or again for a fresh start. */
    bool openTemporary();

    const char *table_ = nullptr;
    FileLock lock_; /* a lock prepare() took; released after the temporary file is gone */
    ReplaceFile file_;
    KeptFile kept_;
    std::optional<TableStream> out_; /* from begin() until end() */
    CopyOutcome copied_;
    /* The targets of copy(), for the kept tail of a table with an entry the
       server's tools reject; they outlive end(). */
    const char *target_ = nullptr, *alsoTarget_ = nullptr;
    int readOnly_ = -1;              /* unknown until looked up */
    bool committed_ = false;
};

/* The checked and normalised arguments of a rule's rewrite of one table. */
struct RuleSetPlan {
    char target[4096];
    char path[NFS_PATH_SIZE];
    NewEntry entry;
};

/*
 * The argument checks of VEKONFSRuleSetByPath: false (logged, error state
 * set) when the table, the target or the rule is refused; otherwise the
 * plan holds the normalised target and the entry to write.
 */
bool planRuleSet(const char *table, const char *target, const NFSRuleExt *rule, RuleSetPlan *plan);

/*
 * Renames prepared rewrites over their tables in order, the change recorded
 * in the tables' journal (table_journal.h) from before the first rename
 * until after the last. False (logged) when one fails: the tables replaced
 * before it are put back, so every table is as it was (the old tables are
 * kept under a second name until the last rename is done). When putting one
 * back fails too, the putting back stops there, ERR_TABLES_INCONSISTENT is
 * set and the journal stays, so that a later call finishes the undoing.
 */
bool commitAll(TableRewrite *const *rewrites, int count);

class EntryCopier;

/*
 * A share's entries printed into memory under a path, in the copy pass's
 * layout and with its refusals, as they are and with every client
 * read-only: the entries of a share that moves to another path.
 */
class PrintedEntries {
public:
    PrintedEntries();
    PrintedEntries(const PrintedEntries &) = delete;
    PrintedEntries &operator=(const PrintedEntries &) = delete;
    ~PrintedEntries();
    /* Prints under `path` what is read from `table` (named in messages);
       without it the records are only counted. False (logged,
       ERR_NO_MEMORY) when the memory cannot be had. */
    bool open(const char *table, const char *path);
    /* The record's entry under the path, and in the read-only text with
       every flavour read-only; false (logged) when the layout cannot keep it. */
    bool add(const exportent *record);
    /* Ends the texts; false (logged, ERR_NO_MEMORY) when printing failed. */
    bool close();
    bool empty() const { return records_ == 0; }
    /* The texts for NewEntry, valid until the object goes. */
    void fill(NewEntry *entry) const;

private:
    struct Text;
    std::unique_ptr<Text> plain_, readOnly_;
    char path_[EXPORTENT_PATH_SIZE] = "";
    size_t records_ = 0;
};

/*
 * Adds the records of a table whose path names `oldKey` to `moved`, and
 * those naming `newKey` to `present` (a null key or `present`: none), and
 * closes them. Entries that were not opened only count the records. A
 * table that does not exist holds none; false (logged) when the table
 * cannot be read or a record cannot be kept.
 */
bool readShareEntries(const char *table, const char *oldKey, const char *newKey, PrintedEntries *moved,
                      PrintedEntries *present);

/*
 * The path that the NFS server's tools export for a path: where it exists,
 * the path its links and its "." and ".." components lead to; otherwise the
 * path as written (without doubled or trailing slashes), "." and ".."
 * included.
 * False when it does not fit in `size` bytes.
 */
bool exportedPath(const char *path, char *out, size_t size);

/* Whether a parser record's path names the (normalised) target: the same
   path, slashes aside, ignoring case; a path with a "." or ".." component
   where it leads (exportedPath). */
bool namesTarget(const char *recordPath, const char *target);

/* Between the writer's files. */

/*
 * Prints every record of the table whose path names neither target (a null
 * target names none) and hands the others to `sink` (null: dropped). A
 * table that does not exist holds nothing; false (logged) on any failure,
 * but a failed read with `readError`, whose errno value is stored there.
 * Where the server's tools stop reading the table at an entry they reject,
 * `outcome` gets its line (without an outcome the copy is refused):
 * copyTail() then keeps that line and the rest as they are.
 */
bool copyOtherEntries(TableStream &out, const char *table, const char *target, const char *alsoTarget,
                      const char *tempName, RecordSink *sink, int *readError, CopyOutcome *outcome);

/*
 * The table from line `line` on, byte for byte, on a line of its own: what
 * the server's tools never read stays as it is, after what they do. False
 * (logged) when it cannot be read, or may hold an entry of a target, which
 * would stay hidden behind the rejected entry rather than be replaced, or
 * when its first line may be that of `lastPath`, the last record read: the
 * server's tools take the clients before the entry they reject, which the
 * copy wrote already and would then be read twice.
 */
bool copyTail(TableStream &out, const char *table, int line, const char *target, const char *alsoTarget,
              const char *lastPath);

/*
 * The copy pass of a table that carries the mark of a rewrite whose output
 * the copy pass prints again as it is: its lines are copied as they are but
 * those whose path names a target, whose records go to `sink` through the
 * parser. kNotMarked: no mark fits the table, the parser and the locale as
 * they are now; nothing was written. kDiffers: the table is not what the
 * mark says, text was written and the rewrite starts again. kFailed
 * (logged): the stream or the parser failed.
 */
enum class MarkedCopy { kCopied, kNotMarked, kDiffers, kFailed };
MarkedCopy copyMarkedTable(TableStream &out, const char *table, const char *target, const char *alsoTarget,
                           const char *tempName, RecordSink *sink, CopyOutcome *outcome);

/* Whether one entry's text is what the copy pass prints of it again. */
bool printedAgainAsIs(const char *text, size_t length, const char *table);

/*
 * Appends the new entry: its clients (read-only ones with `readOnly`), or
 * its text. *printsAgain is cleared unless the copy pass prints the entry
 * again as it is, after a line of `lastLine`. False (logged) when a client
 * cannot be written or memory runs out.
 */
bool appendEntry(TableStream &out, const NewEntry &entry, bool readOnly, const char *table, const char *lastLine,
                 bool *printsAgain);

/* Marks a finished temporary file as printed again as it is by the copy
   pass, `printed` being the hash its stream kept of the bytes it wrote;
   nothing when that cannot be done. */
void markTable(const char *name, const ContentHash &printed);

/* Logs a failed write of the temporary file; errno 0 is shown as an I/O error. */
void logWriteFailure(const char *tempName, int error);

} // namespace vekonfs

#endif
