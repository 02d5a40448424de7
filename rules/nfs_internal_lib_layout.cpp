/*
 * The export tables' text layout: numbers, escaped paths, option lists and
 * flavours, the client entries of new rules, and the copy pass that prints
 * the records of the old table again (with its cache of option texts).
 * Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "handles.h"
#include "log.h"
#include "nfs_dl_open_func.h"
#include "rule_record_map.h"
#include "text_check.h"

namespace {

/* The bits that an entry may set differently for each security flavour. */
constexpr int kFlavourBits = EXP_RO | EXP_ROOT_SQUASH | EXP_ALL_SQUASH | EXP_INSECURE;

/* "squash_uids=" or "squash_gids=" with each range, each followed by a
   comma: the server's tools take one range per word and add them up. */
void putIdRanges(vekonfs::TableStream &out, const char *word, const int *ids, int count)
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

/* Whether an option value holds a blank, which only double quotes keep in its word. */
bool needsQuotes(const char *value) { return strpbrk(value, " \t") != nullptr; }

/* An option value, in double quotes when it holds a blank. */
void putValue(vekonfs::TableStream &out, const char *value)
{
    const bool quoted = needsQuotes(value);
    if (quoted)
        out.ch('"');
    out.text(value);
    if (quoted)
        out.ch('"');
}

/* Whether an option value can be written so that it reads back the same:
   a double quote or a control byte other than a tab cannot. */
bool printableValue(const char *value)
{
    if (!value)
        return true;
    for (const char *p = value; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"' || (vekonfs::isControl(c) && c != '\t'))
            return false;
    }
    return true;
}

/* The words that set the flavour bits in `differ` to their value in `bits`. */
void putFlavourWords(vekonfs::TableStream &out, int bits, int differ)
{
    if (differ & EXP_RO)
        out.text((bits & EXP_RO) ? "ro," : "rw,");
    if (differ & EXP_INSECURE)
        out.text((bits & EXP_INSECURE) ? "insecure," : "secure,");
    if (differ & EXP_ROOT_SQUASH)
        out.text((bits & EXP_ROOT_SQUASH) ? "root_squash," : "no_root_squash,");
    if (differ & EXP_ALL_SQUASH)
        out.text((bits & EXP_ALL_SQUASH) ? "all_squash," : "no_all_squash,");
}

void putFlavourNames(vekonfs::TableStream &out, const exportent_secinfo *first, const exportent_secinfo *end)
{
    out.literal("sec=");
    for (const exportent_secinfo *sec = first; sec != end; ++sec) {
        if (sec != first)
            out.ch(':');
        out.text(NFS_STR(sec->flav->name));
    }
    out.ch(',');
}

/*
 * The security flavours. When every flavour has the entry's own access,
 * squash and port settings, one "sec=a:b:c," lists them all. Otherwise runs
 * of flavours with equal settings are printed as groups in array order,
 * "sec=a,ro,sec=b:c,rw,": the words after a sec= hold for its flavours
 * only. Each group repeats every bit in which it differs from the entry or
 * from the group before, so that it reads back the same whether a reader
 * starts a group from the entry's settings or from the previous group's.
 */
/* The end of a record's flavour list. */
const exportent_secinfo *flavoursEnd(const exportent *record)
{
    const exportent_secinfo *end = record->secinfo;
    while (end != record->secinfo + EXPORTENT_SECINFO_COUNT && end->flav)
        ++end;
    return end;
}

/* The flavours in groups of equal bits, for a reader whose entry holds
   `start`; gives the entry's bits after the last group. */
int putFlavourGroups(vekonfs::TableStream &out, const exportent_secinfo *first, const exportent_secinfo *end,
                     int start)
{
    int previous = start;
    for (const exportent_secinfo *group = first; group != end;) {
        const int bits = group->flavFlags & kFlavourBits;
        const exportent_secinfo *next = group + 1;
        while (next != end && (next->flavFlags & kFlavourBits) == bits)
            ++next;
        putFlavourNames(out, group, next);
        putFlavourWords(out, bits, (bits ^ start) | (bits ^ previous));
        previous = bits;
        group = next;
    }
    return previous;
}

/* Whether the entry's own access, squashing or ports differ in some bit
   from every one of its flavours: every word after a sec= sets the entry's
   bits too, so one option list cannot give both. */
bool ownApartFromFlavours(const exportent *record)
{
    const int own = record->flags & kFlavourBits;
    int differ = 0, shared = 0;
    for (const exportent_secinfo *sec = record->secinfo, *end = flavoursEnd(record); sec != end; ++sec) {
        const int bits = sec->flavFlags & kFlavourBits;
        differ |= bits ^ own;
        shared |= ~(bits ^ own) & kFlavourBits;
    }
    return (differ & ~shared) != 0;
}

void putSecinfo(vekonfs::TableStream &out, const exportent *record)
{
    const exportent_secinfo *first = record->secinfo;
    const exportent_secinfo *end = flavoursEnd(record);
    if (first == end)
        return;
    const int own = record->flags & kFlavourBits;
    bool agree = true;
    for (const exportent_secinfo *sec = first; sec != end; ++sec)
        agree = agree && (sec->flavFlags & kFlavourBits) == own;
    if (agree) {
        putFlavourNames(out, first, end);
        return;
    }
    const int previous = putFlavourGroups(out, first, end, own);
    /* Every word after a sec= sets the entry's own bits as well, so a reader
       ends with those of the last group. Naming a flavour again keeps its
       settings, so a word after it that sets a bit the flavour shares with
       the entry gives the entry its own: one such flavour for all bits, or
       one for each bit (entries where a bit has none are written apart). */
    if (previous == own)
        return;
    for (const exportent_secinfo *sec = first; sec != end; ++sec) {
        if ((sec->flavFlags & kFlavourBits) == own) {
            putFlavourNames(out, sec, sec + 1);
            putFlavourWords(out, own, own ^ previous);
            return;
        }
    }
    for (int bit = 1; bit <= kFlavourBits; bit <<= 1) {
        if (!((own ^ previous) & bit))
            continue;
        for (const exportent_secinfo *sec = first; sec != end; ++sec) {
            if (((sec->flavFlags ^ own) & bit) == 0) {
                putFlavourNames(out, sec, sec + 1);
                putFlavourWords(out, own, bit);
                break;
            }
        }
    }
}

/*
 * What of a copied record the layout cannot write so that it reads back
 * the same; null when it can all be kept.
 */
const char *unkeepable(const exportent *record)
{
    if (!printableValue(record->mountpoint))
        return "the mount point";
    if ((record->fslocMethod == 1 || record->fslocMethod == 2) && !printableValue(record->fslocData))
        return "the file system location";
    if (!printableValue(record->uuid))
        return "the file system id";
    /* A line's default word sets up flavours for its client; an export to
       every host that its line leaves implied is written as a default word. */
    if (record->reserved == EXPORTENT_EVERY_HOST_IMPLIED && ownApartFromFlavours(record))
        return "the client's own settings apart from its flavours'";
    return nullptr;
}

/* A client entry's option list, from "(" to ")", and the same without the
   parentheses; below, beside the writers. `copied` for a record of the old
   table, which may hold what new entries never do. */
void putOptions(vekonfs::TableStream &out, const exportent *record, bool copied);
/* Without `flavours` the list names no flavour and sets the entry's own
   access, squashing and ports explicitly, for flavours that its line's
   default word set up; without `texts` it leaves out the options that
   putTexts writes, which the default word holds. */
void putOptionList(vekonfs::TableStream &out, const exportent *record, bool copied, bool flavours, bool texts);
void putTexts(vekonfs::TableStream &out, const exportent *record, bool uuid);
void putFlagWords(vekonfs::TableStream &out, int flags, bool copied);
void putNumericId(vekonfs::TableStream &out, const exportent *record);

/* One client entry of a record of the old table, "\thost(options)". */
void putCopiedEntry(vekonfs::TableStream &out, const exportent *record)
{
    out.ch('\t');
    out.text(NFS_STR(record->hostname));
    putOptions(out, record, true);
}

/* Whether a record with texts of its own (a UUID, a mount point, a file
   system location) would be written in a client word longer than the 511
   bytes that the server's tools read. */
bool longTexts(const exportent *record)
{
    if (!record->uuid && !record->mountpoint && record->fslocMethod != 1 && record->fslocMethod != 2)
        return false;
    /* An unknown location method is logged where the entry is written. */
    if (record->fslocMethod < 0 || record->fslocMethod > 2)
        return false;
    vekonfs::TableStream counter(nullptr);
    counter.text(NFS_STR(record->hostname));
    putOptions(counter, record, true);
    return counter.written() > vekonfs::kMaxClientWord;
}

/*
 * The option lists of copied entries. A table gives many clients the same
 * options, and the parser hands them out with the same fields, so the text
 * printed for one client is kept, keyed by every field it is made from, and
 * used again for the next client with equal fields. Records with a text or
 * an id list of their own (which may change with every line) and those that
 * the writer logs about are always printed afresh.
 *
 * The texts are found by a hash of their key, over a power of two of slots
 * of which at most half are used: when that many texts are kept, the cache
 * starts afresh. A text that cannot be had memory for is only not kept.
 */
class OptionTextCache {
public:
    OptionTextCache() = default;
    OptionTextCache(const OptionTextCache &) = delete;
    OptionTextCache &operator=(const OptionTextCache &) = delete;
    ~OptionTextCache() { release(); }

    /* The kept option text, parentheses included, of a record with this
       record's fields; false when there is none. */
    bool find(const exportent *record, const char **text, size_t *length) const
    {
        Key key;
        if (!keyOf(record, &key))
            return false;
        const unsigned hash = key.hash();
        for (unsigned slot = hash % kSlots; slots_[slot]; slot = (slot + 1) % kSlots) {
            const Entry *e = slots_[slot];
            if (e->hash == hash && e->key == key && e->sameNames(record)) {
                *text = e->text();
                *length = e->length;
                return true;
            }
        }
        return false;
    }

    /* Writes one client entry, as NFSExportEntryWrite does, for a record
       whose text find() does not have, and keeps its option text. */
    void writeAndKeep(vekonfs::TableStream &out, const exportent *record)
    {
        Key key;
        if (!keyOf(record, &key)) {
            putCopiedEntry(out, record);
            return;
        }
        out.ch('\t');
        out.text(NFS_STR(record->hostname));
        out.startCapture(kTextSize);
        putOptions(out, record, true);
        const char *text;
        size_t length;
        if (!out.captured(&text, &length) || length > kTextSize)
            return;
        if (count_ >= kMaxEntries)
            release();
        const unsigned hash = key.hash();
        unsigned slot = hash % kSlots;
        while (slots_[slot])
            slot = (slot + 1) % kSlots;
        Entry *e = static_cast<Entry *>(malloc(sizeof(Entry) + length));
        if (!e)
            return;
        if (!e->keep(key, hash, record, text, length)) {
            free(e);
            return;
        }
        slots_[slot] = e;
        ++count_;
    }

private:
    static constexpr unsigned kSlots = 1024;
    static constexpr unsigned kMaxEntries = kSlots / 2;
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
            constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
            auto step = [](uint64_t h, uint64_t v) { return (h ^ v) * kMultiplier; };
            uint64_t h = static_cast<uint64_t>(flavours);
            h = step(h, static_cast<uint32_t>(flags) | static_cast<uint64_t>(static_cast<uint32_t>(fsid)) << 32);
            h = step(h, static_cast<uint32_t>(anonUid) | static_cast<uint64_t>(static_cast<uint32_t>(anonGid)) << 32);
            for (int i = 0; i < flavours; ++i)
                h = step(step(h, reinterpret_cast<uintptr_t>(flav[i])), static_cast<uint32_t>(flavFlags[i]));
            /* The high half, which every field reaches, mixed into the low one. */
            h = (h ^ (h >> 32)) * kMultiplier;
            return static_cast<unsigned>(h >> 32);
        }
    };

    /* The key of a record; false when its text is not to be kept. */
    static bool keyOf(const exportent *record, Key *key)
    {
        if (record->uuid || record->mountpoint || record->fslocMethod != 0 || record->squashUids ||
            record->squashGids)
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

    struct Entry {
        unsigned hash;
        Key key;
        /* The flavours' names as they were printed: the records they come
           from are the parser's, and only equal names give equal text. */
        char names[EXPORTENT_SECINFO_COUNT][kNameSize];
        size_t length;
        /* The text follows the entry in the same block. */
        char *text() { return reinterpret_cast<char *>(this + 1); }
        const char *text() const { return reinterpret_cast<const char *>(this + 1); }

        bool sameNames(const exportent *record) const
        {
            for (int i = 0; i < key.flavours; ++i)
                if (strcmp(NFS_STR(record->secinfo[i].flav->name), names[i]) != 0)
                    return false;
            return true;
        }
        /* Takes the text printed for a record with this key; false when a
           name is too long to keep. */
        bool keep(const Key &k, unsigned h, const exportent *record, const char *printed, size_t printedLength)
        {
            for (int i = 0; i < k.flavours; ++i) {
                const char *name = NFS_STR(record->secinfo[i].flav->name);
                const size_t len = strnlen(name, kNameSize);
                if (len == kNameSize)
                    return false;
                memcpy(names[i], name, len + 1);
            }
            hash = h;
            key = k;
            memcpy(text(), printed, printedLength);
            length = printedLength;
            return true;
        }
    };

    void release()
    {
        for (Entry *&e : slots_) {
            free(e);
            e = nullptr;
        }
        count_ = 0;
    }

    Entry *slots_[kSlots] = {};
    unsigned count_ = 0;
};

} // namespace

namespace vekonfs {

void fillRecord(exportent *record, const NFSClientRuleExt *client, int readOnly)
{
    int flags = readOnly ? EXP_RO : 0;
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

namespace {

/* Copies the records of a table, but the target's, in the table's layout. */
class EntryCopier {
public:
    EntryCopier(TableStream &out, const char *table, const char *target, const char *tempName)
        : out_(out), table_(table), target_(target), tempName_(tempName)
    {
    }

    /* Writes one record; false (logged) when it cannot be kept or the stream failed. */
    bool copy(const exportent *record);

private:
    /* Starts the record's line; false (logged) when its path cannot be kept. */
    bool putPath(const exportent *record);
    /* The checks after a client entry that began at `start`; false (logged) when it cannot be kept. */
    bool clientDone(const exportent *record, size_t start);

    TableStream &out_;
    const char *table_;
    const char *target_;
    const char *tempName_;
    OptionTextCache options_;
    /* The path of the record read last: records of one path in a row share a line. */
    char remembered_[NFS_PATH_SIZE] = "";
    bool lineDue_ = false;
    bool skip_ = false;
};

bool EntryCopier::putPath(const exportent *record)
{
    const size_t at = out_.written();
    NFSExportPathWrite(&out_, record->path);
    /* The line feed before the path is no part of its word. */
    if (out_.written() - at - 1 > vekonfs::kMaxPathWord ||
        strnlen(record->path, sizeof record->path) > vekonfs::kMaxPathLength) {
        NFS_LOG("%s: the path %s cannot be kept, it or its written form is longer than the server's tools "
                "read; table left unchanged", table_, record->path);
        return false;
    }
    return true;
}

bool EntryCopier::clientDone(const exportent *record, size_t start)
{
    /* The tab before the client is no part of its word. */
    if (out_.written() - start - 1 > vekonfs::kMaxClientWord) {
        NFS_LOG("%s: the options of %s for %s cannot be kept, its client entry would be longer than %zu bytes; "
                "table left unchanged", table_, record->path, NFS_STR(record->hostname), vekonfs::kMaxClientWord);
        return false;
    }
    if (out_.failed()) {
        logWriteFailure(tempName_, errno);
        return false;
    }
    return true;
}

bool EntryCopier::copy(const exportent *record)
{
    if (strcmp(record->path, remembered_) != 0) {
        const size_t len = strnlen(record->path, sizeof remembered_ - 1);
        memcpy(remembered_, record->path, len);
        remembered_[len] = '\0';
        lineDue_ = true;
        /* Equal paths compare alike, so the target test is made once per path. */
        skip_ = target_ && vekonfs::namesTarget(record->path, target_);
    }
    if (skip_)
        return true;
    /* An export to every host that its line left implied is written the
       same way, as a line ending in default options: the server's tools
       keep it apart from a client written "*". */
    const bool implied = record->reserved == EXPORTENT_EVERY_HOST_IMPLIED;
    /* Most clients have the fields of one whose option text is kept, and
       that one passed every check below: no text of its own, and settings
       that an option list with its flavours gives. */
    const char *kept;
    size_t keptLength;
    if (!implied && options_.find(record, &kept, &keptLength)) {
        if (lineDue_ && !putPath(record))
            return false;
        lineDue_ = false;
        const size_t start = out_.written();
        out_.ch('\t');
        out_.text(NFS_STR(record->hostname));
        out_.add(kept, keptLength);
        return clientDone(record, start);
    }
    if (const char *what = unkeepable(record)) {
        NFS_LOG("%s: %s of %s for %s cannot be kept; table left unchanged", table_, what, record->path,
                NFS_STR(record->hostname));
        return false;
    }
    /* A client whose own settings no option list can give beside its
       flavours' gets a line of its own: a default word sets up the
       flavours, and its option list, without a sec=, its own settings. */
    const bool apart = !implied && ownApartFromFlavours(record);
    /* Long texts that could make the client word longer than the
       server's tools read go into the default word of such a line. */
    const bool split = !implied && longTexts(record);
    if (lineDue_ || implied || apart || split) {
        if (!putPath(record))
            return false;
        lineDue_ = implied || apart || split;
    }
    size_t start = out_.written();
    if (implied) {
        out_.literal("\t-");
        putOptionList(out_, record, true, true, true);
    } else if (apart || split) {
        out_.literal("\t-");
        /* The flavours start from the client's own settings, as they
           would in its own option list. */
        if (apart) {
            putFlagWords(out_, record->flags, true);
            putNumericId(out_, record);
            putFlavourGroups(out_, record->secinfo, flavoursEnd(record), record->flags & kFlavourBits);
        }
        if (split)
            putTexts(out_, record, true);
        if (out_.written() - start - 1 > vekonfs::kMaxClientWord) {
            NFS_LOG("%s: the options of %s for %s cannot be kept, their default options would be longer than "
                    "%zu bytes; table left unchanged", table_, record->path, NFS_STR(record->hostname),
                    vekonfs::kMaxClientWord);
            return false;
        }
        start = out_.written();
        out_.ch('\t');
        out_.text(NFS_STR(record->hostname));
        out_.ch('(');
        putOptionList(out_, record, true, !apart, !split);
        out_.ch(')');
    } else {
        options_.writeAndKeep(out_, record);
    }
    return clientDone(record, start);
}

} // namespace

bool copyOtherEntries(TableStream &out, const char *table, const char *target, const char *tempName)
{
    if (access(table, R_OK) != 0) {
        if (errno == ENOENT)
            return true;
        NFS_LOG("%s NOT found, errno=%s", table, strerror(errno));
        return false;
    }
    vekonfs::ExportTablePass pass;
    if (!pass.open(table))
        return false;
    EntryCopier copier(out, table, target, tempName);
    bool refused = false;
    const int err = pass.each([&](const exportent &record) {
        refused = !copier.copy(&record);
        return !refused;
    });
    if (err) {
        NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
        return false;
    }
    return !refused;
}

TableStream::TableStream(FILE *file) : file_(file)
{
    for (int c = 0; c < 256; ++c)
        escape_[c] = iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\';
}

namespace {

/* "00" to "99", so that a number takes one division per two digits. */
struct DigitPairs {
    char text[200];
    constexpr DigitPairs() : text()
    {
        for (int i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kDigitPairs;

} // namespace

void TableStream::number(int value)
{
    char digits[16];
    char *end = digits + sizeof digits;
    char *p = end;
    /* Unsigned arithmetic, so that INT_MIN is printed correctly too. */
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    while (magnitude >= 100) {
        const unsigned pair = magnitude % 100;
        magnitude /= 100;
        p -= 2;
        memcpy(p, kDigitPairs.text + 2 * pair, 2);
    }
    if (magnitude >= 10) {
        p -= 2;
        memcpy(p, kDigitPairs.text + 2 * magnitude, 2);
    } else {
        *--p = static_cast<char>('0' + magnitude);
    }
    if (value < 0)
        *--p = '-';
    add(p, static_cast<size_t>(end - p));
}

size_t escapedPathLength(const char *path)
{
    TableStream counter(nullptr);
    NFSExportPathWrite(&counter, path);
    return counter.written() - 1;
}

} // namespace vekonfs

void NFSExportPathWrite(vekonfs::TableStream *stream, const char *path)
{
    vekonfs::TableStream &out = *stream;
    out.ch('\n');
    const char *span = path;
    for (const char *p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!out.escaped(c))
            continue;
        out.add(span, static_cast<size_t>(p - span));
        const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                 static_cast<char>('0' + (c & 7))};
        out.add(escaped, sizeof escaped);
        span = p + 1;
    }
    out.text(span);
}

namespace {

/* The options with texts of their own: the UUID (unless `uuid` is false),
   the mount point and the file system location. */
void putTexts(vekonfs::TableStream &out, const exportent *record, bool uuid)
{
    if (uuid && record->uuid) {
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

void putOptions(vekonfs::TableStream &out, const exportent *record, bool copied)
{
    out.ch('(');
    putOptionList(out, record, copied, true, true);
    out.ch(')');
}

/* The words of a record's flag bits but the numeric id's, each followed by a comma. */
void putFlagWords(vekonfs::TableStream &out, int flags, bool copied)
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
        if (copied && !(flags & EXP_ROOT_SQUASH))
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

/* "fsid=N," for a record with a numeric id. */
void putNumericId(vekonfs::TableStream &out, const exportent *record)
{
    if (record->flags & EXP_FSID) {
        out.literal("fsid=");
        out.number(record->fsid);
        out.ch(',');
    }
}

void putOptionList(vekonfs::TableStream &out, const exportent *record, bool copied, bool flavours, bool texts)
{
    const int flags = record->flags;
    putFlagWords(out, flags, copied);
    /* The server's tools take a UUID's leading digits for the numeric id
       too: with both, the UUID comes first so that the numeric id holds. */
    const bool uuidFirst = texts && record->uuid && (flags & EXP_FSID);
    if (uuidFirst) {
        out.literal("fsid=");
        putValue(out, record->uuid);
        out.ch(',');
    }
    putNumericId(out, record);
    if (texts)
        putTexts(out, record, !uuidFirst);
    if (flavours)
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

} // namespace

void NFSExportEntryWrite(vekonfs::TableStream *stream, const exportent *record)
{
    stream->ch('\t');
    stream->text(NFS_STR(record->hostname));
    putOptions(*stream, record, false);
}

bool NFSExportClientsWrite(vekonfs::TableStream *stream, const char *path, const NFSClientRuleExt *clients, int readOnly)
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
        vekonfs::fillRecord(&record, client, readOnly);
        NFSExportEntryWrite(stream, &record);
    }
    return true;
}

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
