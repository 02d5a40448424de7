/*
 * Loading the export-entry parser: the parser lock (parser_lock.h) and the
 * pass over a table through the loaded parser (export_table_pass.h), for
 * the files that read or rewrite tables.
 */
#ifndef VEKONFS_RULES_NFS_DL_OPEN_FUNC_H
#define VEKONFS_RULES_NFS_DL_OPEN_FUNC_H

#include "export_table_pass.h"
#include "parser_lock.h"
#include "vekonfs.h"

#endif
