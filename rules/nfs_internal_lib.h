/*
 * The export table writers: the text layout of /etc/exports,
 * /etc/exports_veko and /etc/exports_map. Internal to the library.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_H

#include <stdio.h>

#include "vekonfs.h"

/* Starts an entry: a line feed and the escaped path. */
void NFSExportPathWrite(FILE *stream, const char *path);

/* One client entry, "\thost(options,anonuid=N,anongid=N)", from a parser record. */
void NFSExportEntryWrite(FILE *stream, const exportent *record);

/*
 * A whole new entry for a rule's clients; every client is read-only when
 * readOnly is non-zero. False, with ERR_NO_MEMORY set, when a client's text
 * cannot be copied: the entry is then incomplete and must not be used.
 */
bool NFSExportClientsWrite(FILE *stream, const char *path, const NFSClientRuleExt *clients, int readOnly);

namespace vekonfs {

/* True when a '/'-separated component of the path is "." or "..". */
bool hasDotComponent(const char *path);

} // namespace vekonfs

#endif
