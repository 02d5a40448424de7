/*
 * One pass over an export table: loads the parser, opens the table for
 * reading, hands out its records one by one, and on every exit closes the
 * table and unloads the parser again. Runs under the parser lock, which
 * the load holds until the unload.
 */
#ifndef VEKONFS_RULES_EXPORT_TABLE_PASS_H
#define VEKONFS_RULES_EXPORT_TABLE_PASS_H

#include "vekonfs.h"

namespace vekonfs {

class ExportTablePass {
public:
    ExportTablePass() = default;
    ExportTablePass(const ExportTablePass &) = delete;
    ExportTablePass &operator=(const ExportTablePass &) = delete;
    ~ExportTablePass() { close(); }

    /*
     * Loads the parser and opens `table` for reading. False when the parser
     * cannot be loaded; the loader has logged and nothing stays loaded.
     */
    bool open(const char *table);

    /*
     * Hands the table's records to visit(record) in order until visit
     * answers false. 0 when the table was read to its end or visit stopped
     * it; the errno value when the parser failed to read on, which the
     * caller reports, so that a failed read never passes for a shorter
     * table.
     */
    template <typename Visit> int each(Visit visit)
    {
        for (;;) {
            int err = 0;
            const exportent *record = next(&err);
            if (!record)
                return err;
            if (!visit(*record))
                return 0;
        }
    }

    /*
     * After the table's last record: the line of the entry that the
     * server's tools reject, where they and the parser stop reading the
     * table (*why the parser's reason), or 0 when they read it to its end.
     * 0 too with a parser that cannot tell.
     */
    int rejectedLine(const char **why) const;

    /*
     * The lines the parser has logged in this pass so far, or -1 with a
     * parser that cannot tell.
     */
    int reportedLines() const;

    /* Closes the table and unloads the parser; nothing when not open. */
    void close();

private:
    /* The next record, or null at the end (*err 0) or on a failed read (*err the errno value). */
    exportent *next(int *err);

    NFSSetExportEntFunc set_ = nullptr;
    NFSGetExportEntFunc get_ = nullptr;
    NFSEndExportEntFunc end_ = nullptr;
    /* The parser's optional exportentrejected; null when it has none. */
    int (*rejected_)(const char **why) = nullptr;
    /* The parser's optional exportentreported; null when it has none. */
    int (*reported_)() = nullptr;
    bool open_ = false;
};

} // namespace vekonfs

#endif
