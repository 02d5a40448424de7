/*
 * The option lists of copied entries. A table gives many clients the same
 * options, and the parser hands them out with the same fields, so the text
 * printed for one client is kept, keyed by every field it is made from, and
 * used again for the next client with equal fields. Records with a text or
 * an id list of their own (which may change with every line) and those that
 * the writer logs about are always printed afresh. Part of the table
 * writer's unit, for its copy pass; whole here so that the pass's loop
 * sees every step of a lookup. Its includer defines NFS_UNIT.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_OPTION_CACHE_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_OPTION_CACHE_H

#include <stdint.h>
#include <string.h>

#include "log.h"
#include "nfs_internal_lib_entry_format.h"
#include "text_memo.h"

namespace vekonfs {

class OptionTextCache {
    static constexpr size_t kTextSize = 256;
    static constexpr size_t kNameSize = 16;

    /* The fields that the option list is printed from, but the flavours'
       names, which are compared as texts. */
    struct Key {
        int flags;
        int anonUid;
        int anonGid;
        int fsid;
        int flavours;
        const NFSFlavMapEntry *flav[EXPORTENT_SECINFO_COUNT];
        int flavFlags[EXPORTENT_SECINFO_COUNT];

        bool operator==(const Key &o) const
        {
            if (flags != o.flags || anonUid != o.anonUid || anonGid != o.anonGid || fsid != o.fsid ||
                flavours != o.flavours)
                return false;
            for (int i = 0; i < flavours; ++i)
                if (flav[i] != o.flav[i] || flavFlags[i] != o.flavFlags[i])
                    return false;
            return true;
        }

        /* A hash of every field that operator== compares. */
        unsigned hash() const
        {
            auto step = [](uint64_t h, uint64_t v) { return (h ^ v) * kMemoHashMultiplier; };
            uint64_t h = static_cast<uint64_t>(flavours);
            h = step(h, static_cast<uint32_t>(flags) | static_cast<uint64_t>(static_cast<uint32_t>(fsid)) << 32);
            h = step(h, static_cast<uint32_t>(anonUid) | static_cast<uint64_t>(static_cast<uint32_t>(anonGid)) << 32);
            for (int i = 0; i < flavours; ++i)
                h = step(step(h, reinterpret_cast<uintptr_t>(flav[i])), static_cast<uint32_t>(flavFlags[i]));
            return finishMemoHash(h);
        }
    };

    struct Entry {
        Key key;
        /* The flavours' names as they were printed: the records they come
           from are the parser's, and only equal names give equal text. */
        char names[EXPORTENT_SECINFO_COUNT][kNameSize];
        size_t length;

        bool sameNames(const exportent *record) const
        {
            for (int i = 0; i < key.flavours; ++i)
                if (strcmp(NFS_STR(record->secinfo[i].flav->name), names[i]) != 0)
                    return false;
            return true;
        }
        /* Takes the names of the record printed with this key; false when a
           name is too long to keep. */
        bool takeNames(const exportent *record)
        {
            for (int i = 0; i < key.flavours; ++i) {
                const char *name = NFS_STR(record->secinfo[i].flav->name);
                const size_t len = strnlen(name, kNameSize);
                if (len == kNameSize)
                    return false;
                memcpy(names[i], name, len + 1);
            }
            return true;
        }
    };
    using Memo = TextMemo<Entry>;

public:
    /* What find() learnt of a record, for writeAndKeep(): whether its text
       may be kept, its key and where it would be kept. */
    struct Lookup {
        bool keyed;
        Key key;
        Memo::Probe probe;
    };

    /* The kept option text, parentheses included, of a record with this
       record's fields; false when there is none. */
    bool find(const exportent *record, Lookup *lookup, const char **text, size_t *length) const
    {
        lookup->keyed = keyOf(record, &lookup->key);
        if (!lookup->keyed)
            return false;
        const Key &key = lookup->key;
        const Entry *e = memo_.find(
            key.hash(), [&](const Entry &kept) { return kept.key == key && kept.sameNames(record); }, &lookup->probe);
        if (!e)
            return false;
        *text = Memo::textOf(e);
        *length = e->length;
        return true;
    }

    /* Writes one client entry, as NFSExportEntryWrite does, for a record
       whose text find() did not have (nothing kept since), and keeps its
       option text. */
    void writeAndKeep(TableStream &out, const exportent *record, const Lookup &lookup)
    {
        if (!lookup.keyed) {
            putCopiedEntry(out, record);
            return;
        }
        putHost(out, NFS_STR(record->hostname));
        out.startCapture(kTextSize);
        putOptions(out, record, EntryOrigin::kCopied);
        const char *text;
        size_t length;
        if (!out.captured(&text, &length) || length > kTextSize)
            return;
        Memo::Made e = Memo::make(length);
        if (!e)
            return;
        e->key = lookup.key;
        if (!e->takeNames(record))
            return;
        memcpy(Memo::textOf(e.get()), text, length);
        e->length = length;
        memo_.keep(lookup.probe, std::move(e));
    }

private:
    /* The key of a record; false when its text is not to be kept. */
    static bool keyOf(const exportent *record, Key *key)
    {
        if (record->uuid || record->mountpoint || record->fslocMethod != 0 || record->squashUids || record->squashGids)
            return false;
        key->flags = record->flags;
        key->anonUid = record->anonUid;
        key->anonGid = record->anonGid;
        key->fsid = (record->flags & EXP_FSID) ? record->fsid : 0;
        int n = 0;
        for (; n < EXPORTENT_SECINFO_COUNT && record->secinfo[n].flav; ++n) {
            key->flav[n] = record->secinfo[n].flav;
            key->flavFlags[n] = record->secinfo[n].flavFlags;
        }
        key->flavours = n;
        return true;
    }

    Memo memo_;
};

} // namespace vekonfs

#endif
