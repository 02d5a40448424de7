/*
 * A client entry's words: the option list of flags, ids, texts and
 * flavours, the entry of a copied record, and the whole entry of a rule's
 * new clients. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib_entry_format.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "handles.h"
#include "log.h"
#include "rule_record_map.h"
#include "text_check.h"

namespace vekonfs {

namespace {

/* "squash_uids=" or "squash_gids=" with each range, each followed by a
   comma: the server's tools take one range per word and add them up. */
void putIdRanges(TableStream &out, const char *word, const int *ids, int count)
{
    if (count <= 0)
        out.text(word);
    for (int i = 0; i < count; i += 2) {
        const int low = ids[i];
        /* A count is always even; an odd one must not read past the array. */
        const int high = i + 1 < count ? ids[i + 1] : low;
        out.text(word);
        out.number(low);
        if (low != high) {
            out.ch('-');
            out.number(high);
        }
        out.ch(',');
    }
}

/* An option value, in double quotes when it holds a blank. */
void putValue(TableStream &out, const char *value) { out.wordText(value, kWordBuffer, WordText::kValue); }

} // namespace

bool printableValue(const char *value)
{
    if (!value)
        return true;
    for (const char *p = value; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || (isControl(c) && c != '\t'))
            return false;
    }
    return true;
}

void putTexts(TableStream &out, const exportent *record, UuidText uuid)
{
    if (uuid == UuidText::kWrite && record->uuid) {
        out.literal("fsid=");
        putValue(out, record->uuid);
        out.ch(',');
    }
    if (record->mountpoint) {
        out.literal("mountpoint");
        if (*record->mountpoint) {
            out.ch('=');
            putValue(out, record->mountpoint);
        }
        out.ch(',');
    }
    switch (record->fslocMethod) {
    case 0:
        break;
    case 1:
        out.literal("refer=");
        putValue(out, NFS_STR(record->fslocData));
        out.ch(',');
        break;
    case 2:
        out.literal("replicas=");
        putValue(out, NFS_STR(record->fslocData));
        out.ch(',');
        break;
    default:
        NFS_LOG("unknown fsloc method for %s:%s", NFS_STR(record->hostname), record->path);
        break;
    }
}

void putFlagWords(TableStream &out, int flags, EntryOrigin origin)
{
    if (flags & EXP_RO)
        out.literal("ro,");
    else
        out.literal("rw,");
    if (flags & EXP_ASYNC)
        out.literal("async,");
    else
        out.literal("sync,");
    if (flags & EXP_GATHERED_WRITES)
        out.literal("wdelay,");
    else
        out.literal("no_wdelay,");
    if (flags & EXP_NOHIDE)
        out.literal("nohide,");
    if (flags & EXP_CROSSMNT)
        out.literal("crossmnt,");
    if (flags & EXP_INSECURE)
        out.literal("insecure,");
    if (flags & EXP_ALL_SQUASH) {
        out.literal("all_squash,");
        /* A copied entry keeps a root squash turned off, which the server's
           tools would otherwise take as on. */
        if (origin == EntryOrigin::kCopied && !(flags & EXP_ROOT_SQUASH))
            out.literal("no_root_squash,");
    } else if (flags & EXP_ROOT_SQUASH)
        out.literal("root_squash,");
    else
        out.literal("no_root_squash,");
    if (!(flags & EXP_NO_SUBTREE_CHECK))
        out.literal("subtree_check,");
    if (flags & EXP_INSECURE_LOCKS)
        out.literal("insecure_locks,");
    /* The word of exports(5); the server's tools stop at any other. */
    if (flags & EXP_NOACL)
        out.literal("no_acl,");
    /* Bits that only a parsed entry carries. */
    if (flags & EXP_NOREADDIRPLUS)
        out.literal("nordirplus,");
    if (flags & EXP_SECURITY_LABEL)
        out.literal("security_label,");
    if (flags & EXP_PNFS)
        out.literal("pnfs,");
}

void putNumericId(TableStream &out, const exportent *record)
{
    if (record->flags & EXP_FSID) {
        out.literal("fsid=");
        out.number(record->fsid);
        out.ch(',');
    }
}

void putOptionList(TableStream &out, const exportent *record, EntryOrigin origin, FlavoursIn flavours, TextsIn texts)
{
    const int flags = record->flags;
    putFlagWords(out, flags, origin);
    /* The server's tools take a UUID's leading digits for the numeric id
       too: with both, the UUID comes first so that the numeric id holds. */
    const bool uuidFirst = texts == TextsIn::kList && record->uuid && (flags & EXP_FSID);
    if (uuidFirst) {
        out.literal("fsid=");
        putValue(out, record->uuid);
        out.ch(',');
    }
    putNumericId(out, record);
    if (texts == TextsIn::kList)
        putTexts(out, record, uuidFirst ? UuidText::kWrittenBefore : UuidText::kWrite);
    if (flavours == FlavoursIn::kList)
        putSecinfo(out, record);
    else
        putFlavourWords(out, flags, kFlavourBits);
    if (record->squashUids)
        putIdRanges(out, "squash_uids=", record->squashUids, record->squashUidCount);
    if (record->squashGids)
        putIdRanges(out, "squash_gids=", record->squashGids, record->squashGidCount);
    out.literal("anonuid=");
    out.number(record->anonUid);
    out.literal(",anongid=");
    out.number(record->anonGid);
}

bool closesOptionList(const exportent *record)
{
    const bool location = record->fslocMethod == 1 || record->fslocMethod == 2;
    for (const char *text : {record->uuid, record->mountpoint, location ? record->fslocData : nullptr})
        if (text && strchr(text, ')'))
            return true;
    return false;
}

void putOptions(TableStream &out, const exportent *record, EntryOrigin origin, FlavoursIn flavours, TextsIn texts)
{
    out.ch('(');
    putOptionList(out, record, origin, flavours, texts);
    out.ch(')');
    if (texts == TextsIn::kList && closesOptionList(record))
        out.markUnfit();
}

void putHost(TableStream &out, const char *host, HostAfter after)
{
    out.ch('\t');
    out.beginWord();
    /* A word that starts with '-' holds default options, but right after
       a default word. */
    if (*host == '-' && after != HostAfter::kDefaultWord)
        out.markUnfit();
    out.wordText(host, kWordBuffer, WordText::kHost);
}

void putCopiedEntry(TableStream &out, const exportent *record)
{
    putHost(out, NFS_STR(record->hostname));
    putOptions(out, record, EntryOrigin::kCopied);
}

void fillRecord(exportent *record, const NFSClientRuleExt *client, ClientAccess access)
{
    int flags = access == ClientAccess::kReadOnly ? EXP_RO : 0;
    for (const SwitchField &f : kSwitchFields)
        if (client->*f.field == f.whenSet)
            flags |= f.flag;
    if (client->squash >= NFS_SQUASH_NONE && client->squash <= NFS_SQUASH_ALL_1025) {
        const SquashMode &mode = kSquashModes[client->squash];
        flags |= mode.flag;
        record->anonUid = mode.anonUid;
        record->anonGid = kSquashAnonGid;
    } else {
        record->anonUid = 0;
        record->anonGid = 0;
    }

    size_t n = 0;
    for (size_t row = 0; row < kFlavourCount; ++row) {
        /* Any non-zero field asks for its flavour, as for writable and sync. */
        if (client->*kFlavourFields[row] != 0) {
            record->secinfo[n].flav = &rgFlavMap[row];
            record->secinfo[n].flavFlags = flags;
            ++n;
        }
    }
    record->secinfo[n].flav = nullptr;
    record->flags = (flags & ~(EXP_NOHIDE | EXP_FSID | EXP_NOACL)) | EXP_NO_SUBTREE_CHECK | EXP_INSECURE_LOCKS;
}

} // namespace vekonfs

void NFSExportEntryWrite(vekonfs::TableStream *stream, const exportent *record)
{
    vekonfs::putHost(*stream, NFS_STR(record->hostname));
    vekonfs::putOptions(*stream, record, vekonfs::EntryOrigin::kNew);
}

bool NFSExportClientsWrite(vekonfs::TableStream *stream, const char *path, const NFSClientRuleExt *clients,
                           vekonfs::ClientAccess access)
{
    NFSExportPathWrite(stream, path);
    for (const NFSClientRuleExt *client = clients; client; client = client->next) {
        exportent record;
        memset(&record, 0, sizeof record);
        const size_t len = strlen(client->client);
        vekonfs::MallocPtr<char> host(static_cast<char *>(malloc(len + 1)));
        if (!host) {
            NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
            NFS_ERR(ERR_NO_MEMORY);
            return false;
        }
        memcpy(host.get(), client->client, len + 1);
        record.hostname = host.get();
        vekonfs::fillRecord(&record, client, access);
        NFSExportEntryWrite(stream, &record);
    }
    return true;
}
