/*
 * Loading the export-entry parser: the parser lock (parser_lock.h) and the
 * pass over a table through the loaded parser (export_table_pass.h), and
 * the guard that keeps cancellation out of a call (no_cancel.h), for
 * the files that read or rewrite tables.
 */
#ifndef VEKONFS_RULES_NFS_DL_OPEN_FUNC_H
#define VEKONFS_RULES_NFS_DL_OPEN_FUNC_H

#include "export_table_pass.h"
#include "no_cancel.h"
#include "parser_lock.h"
#include "vekonfs.h"

namespace vekonfs {

/* The export-entry parser that every pass loads. */
inline constexpr char kParserPath[] = "/lib/libexportent.so";

/*
 * VEKONFSDlOpenFunc for a pass of this kind: takes the parser lock, which
 * stays held after a successful load until the matching unloadParser().
 */
int loadParser(PassKind kind, NFSSetExportEntFunc *setFn, NFSGetExportEntFunc *getFn, NFSEndExportEntFunc *endFn);
/* VEKONFSDlCloseFunc for a pass of this kind: unloads and gives the lock back; nothing when this thread holds none. */
void unloadParser(PassKind kind);

} // namespace vekonfs

#endif
