/*
 * Client entries printed into memory, as the copy pass prints them, with
 * and without every client read-only: the entries of a share that moves to
 * another path. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"

namespace vekonfs {

PrintedEntries::~PrintedEntries()
{
    for (Text *t : {&plain_, &readOnly_}) {
        if (t->file)
            fclose(t->file);
        free(t->data);
    }
}

bool PrintedEntries::open()
{
    for (Text *t : {&plain_, &readOnly_}) {
        t->file = open_memstream(&t->data, &t->length);
        if (!t->file) {
            NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
            NFS_ERR(ERR_NO_MEMORY);
            return false;
        }
    }
    return true;
}

void PrintedEntries::add(const exportent *record)
{
    {
        TableStream out(plain_.file);
        putCopiedEntry(out, record);
    }
    exportent readOnly = *record;
    readOnly.flags |= EXP_RO;
    for (int i = 0; i < EXPORTENT_SECINFO_COUNT && readOnly.secinfo[i].flav; ++i)
        readOnly.secinfo[i].flavFlags |= EXP_RO;
    {
        TableStream out(readOnly_.file);
        putCopiedEntry(out, &readOnly);
    }
    ++records_;
}

bool PrintedEntries::close()
{
    bool ok = true;
    for (Text *t : {&plain_, &readOnly_}) {
        if (fflush(t->file) != 0 || ferror(t->file))
            ok = false;
        if (fclose(t->file) != 0)
            ok = false;
        t->file = nullptr;
        /* Closing hands the text over in a block of its own, which may not be had. */
        if (!t->data)
            ok = false;
    }
    if (!ok) {
        NFS_LOG("Failed to allocate memory for: errno=%s", strerror(ENOMEM));
        NFS_ERR(ERR_NO_MEMORY);
    }
    return ok;
}

void PrintedEntries::fill(NewEntry *entry) const
{
    entry->text = plain_.data ? plain_.data : "";
    entry->length = plain_.length;
    entry->readOnlyText = readOnly_.data ? readOnly_.data : "";
    entry->readOnlyLength = readOnly_.length;
}

} // namespace vekonfs
