/*
 * A share's entries printed into memory under another path, as the copy
 * pass prints them, with and without every client read-only: the entries
 * of a share that moves to another path. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <optional>

#include "log.h"
#include "nfs_internal_lib_entry_copier.h"

namespace vekonfs {

/* One text: its memory stream, the table stream over it and the copier printing into that. */
struct PrintedEntries::Text {
    FILE *file = nullptr;
    char *data = nullptr;
    size_t length = 0;
    std::optional<TableStream> stream;
    std::optional<EntryCopier> copier;

    ~Text()
    {
        end();
        free(data);
    }
    /* Hands the printed text to the memory stream's block; false when that failed. */
    bool end()
    {
        if (!file)
            return true;
        copier.reset();
        stream->flush();
        bool ok = !stream->failed();
        stream.reset();
        ok = fflush(file) == 0 && !ferror(file) && ok;
        ok = fclose(file) == 0 && ok;
        file = nullptr;
        /* Closing hands the text over in a block of its own, which may not be had. */
        return ok && data;
    }
};

namespace {

void logNoMemory(int error)
{
    NFS_LOG("Failed to allocate memory for: errno=%s", strerror(error));
    NFS_ERR(ERR_NO_MEMORY);
}

} // namespace

PrintedEntries::PrintedEntries() = default;
PrintedEntries::~PrintedEntries() = default;

bool PrintedEntries::open(const char *table, const char *path)
{
    snprintf(path_, sizeof path_, "%s", path);
    for (std::unique_ptr<Text> *t : {&plain_, &readOnly_}) {
        t->reset(new (std::nothrow) Text);
        Text *text = t->get();
        if (!text || !(text->file = open_memstream(&text->data, &text->length))) {
            logNoMemory(text ? errno : ENOMEM);
            return false;
        }
        text->stream.emplace(text->file);
        text->copier.emplace(*text->stream, table, nullptr, nullptr, table);
    }
    return true;
}

bool PrintedEntries::add(const exportent *record)
{
    if (!plain_) {
        ++records_;
        return true;
    }
    exportent moved = *record;
    memcpy(moved.path, path_, sizeof moved.path);
    if (!plain_->copier->copy(&moved))
        return false;
    moved.flags |= EXP_RO;
    for (int i = 0; i < EXPORTENT_SECINFO_COUNT && moved.secinfo[i].flav; ++i)
        moved.secinfo[i].flavFlags |= EXP_RO;
    if (!readOnly_->copier->copy(&moved))
        return false;
    ++records_;
    return true;
}

bool PrintedEntries::close()
{
    bool ok = true;
    for (Text *t : {plain_.get(), readOnly_.get()})
        ok = (!t || t->end()) && ok;
    if (!ok)
        logNoMemory(ENOMEM);
    return ok;
}

void PrintedEntries::fill(NewEntry *entry) const
{
    entry->text = plain_ && plain_->data ? plain_->data : "";
    entry->length = plain_ ? plain_->length : 0;
    entry->readOnlyText = readOnly_ && readOnly_->data ? readOnly_->data : "";
    entry->readOnlyLength = readOnly_ ? readOnly_->length : 0;
}

bool readShareEntries(const char *table, const char *oldKey, const char *newKey, PrintedEntries *moved,
                      PrintedEntries *present)
{
    const bool read = eachTableRecord(table, [&](const exportent &record) {
        if (oldKey && namesTarget(record.path, oldKey) && !moved->add(&record))
            return false;
        return !(present && newKey && namesTarget(record.path, newKey) && !present->add(&record));
    });
    return read && moved->close() && (!present || present->close());
}

} // namespace vekonfs
