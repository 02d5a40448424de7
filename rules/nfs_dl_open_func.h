/*
 * Loading the export-entry parser, and one pass over an export table.
 *
 * A pass loads the parser, opens the table for reading, hands out its
 * records one by one, and on every exit closes the table and unloads the
 * parser again.
 *
 * The parser's handle and its open table are process-wide, so everything
 * that uses them runs under one process-wide recursive lock: each exported
 * function that reads or rewrites export tables holds it for the whole call
 * (before it takes any table's file lock, so that threads never wait for
 * each other in the opposite order), and VEKONFSDlOpenFunc holds it until
 * the matching VEKONFSDlCloseFunc on the same thread.
 */
#ifndef VEKONFS_RULES_NFS_DL_OPEN_FUNC_H
#define VEKONFS_RULES_NFS_DL_OPEN_FUNC_H

#include "vekonfs.h"

namespace vekonfs {

/* Holds the parser lock for its lifetime; calls nested in one exported call take it again at no cost. */
class ParserLock {
public:
    ParserLock();
    ~ParserLock();
    ParserLock(const ParserLock &) = delete;
    ParserLock &operator=(const ParserLock &) = delete;
};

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
     * The next record, or null. The parser answers null both at the end of
     * the table and when reading fails; the two are told apart by errno,
     * cleared before the call: *err receives 0 at the end, the errno value
     * on failure.
     */
    exportent *next(int *err);

    /* Closes the table and unloads the parser; nothing when not open. */
    void close();

private:
    NFSSetExportEntFunc set_ = nullptr;
    NFSGetExportEntFunc get_ = nullptr;
    NFSEndExportEntFunc end_ = nullptr;
    bool open_ = false;
};

} // namespace vekonfs

#endif
