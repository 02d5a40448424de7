/*
 * Applying an option list to an entry's settings, and filling a record
 * from them.
 */
#include "options.h"

#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "option_keywords.h"
#include "option_numbers.h"

namespace parser {

namespace {

/* One option list being applied. */
struct ListParse {
    Settings &settings;
    IdStore &store;
    char *message;
    size_t messageSize;
    /* Slots of the flavours named by this list's latest sec= word. */
    unsigned group = 0;

    Status bad(const char *format, const char *word)
    {
        snprintf(message, messageSize, format, word);
        return Status::kBad;
    }

    /* A flag change holds for the entry and for the flavours of the
       current sec= group. */
    void changeFlags(int set, int clear)
    {
        settings.flags = (settings.flags | set) & ~clear;
        for (int i = 0; i < settings.flavourCount; ++i)
            if (group & (1u << i))
                settings.flavours[i].flags = (settings.flavours[i].flags | set) & ~clear;
    }

    Status addRange(IdRanges &ranges, int low, int high)
    {
        /* The record counts the ids in an int. */
        if (ranges.size() > static_cast<size_t>(INT_MAX) - 2)
            return bad("%s", "too many ids in a squash list");
        if (!ranges.push(low) || !ranges.push(high))
            return Status::kNoMemory;
        return Status::kOk;
    }

    /* Each squash_uids= (squash_gids=) adds its range to the list the
       entry has so far, its line's defaults included. The value is one
       range, read as the server's tools read it (squashRange); a comma
       ends it like any option, so "squash_uids=0-15,20" has a word "20",
       which is no option. */
    Status addRanges(IdRanges &ranges, const IdRanges *&field, const char *name, const char *value)
    {
        if (field != &ranges) {
            ranges.clear();
            if (field && !ranges.append(field->data(), field->size()))
                return Status::kNoMemory;
            field = &ranges;
        }
        int low = 0, high = 0;
        if (!squashRange(value, &low, &high))
            return bad("bad id range in \"%s\"", name);
        if (low == -1 || high == -1)
            return bad("id -1 in \"%s\"", name);
        return addRange(ranges, low, high);
    }

    /* sec=flavour[:flavour...]: these flavours take the option words that
       follow. A flavour named for the first time starts with the entry's
       flags as they stand now; one named again keeps its own. */
    Status security(char *value)
    {
        group = 0;
        for (char *name = value;;) {
            char *colon = strchr(name, ':');
            if (colon)
                *colon = '\0';
            const NFSFlavMapEntry *flavour = findFlavour(name);
            if (!flavour)
                return bad("unknown security flavour \"%.80s\"", name);
            int slot = 0;
            while (slot < settings.flavourCount && settings.flavours[slot].flav->number != flavour->number)
                ++slot;
            if (slot == settings.flavourCount) {
                settings.flavours[settings.flavourCount].flav = flavour;
                settings.flavours[settings.flavourCount++].flags = settings.flags;
            }
            group |= 1u << slot;
            if (!colon)
                return Status::kOk;
            name = colon + 1;
        }
    }

    /* One option word: its name (NUL-terminated, `length` bytes, hashed
       with hashStep) and its value after '=', or null without one. */
    Status word(char *word, size_t length, unsigned hash, char *value)
    {
        const Keyword *k = findKeyword(word, length, hash);
        if (!k)
            return bad("unknown option \"%.80s\"", word);
        bool takesValue = k->kind != Kind::kFlag;
        if (value && !takesValue)
            return bad("option \"%s\" takes no value", k->name);
        if (!value && takesValue && k->kind != Kind::kMountpoint)
            return bad("option \"%s\" needs a value", k->name);

        Settings &s = settings;
        int number;
        switch (k->kind) {
        case Kind::kFlag:
            changeFlags(k->set, k->clear);
            break;
        case Kind::kAnonUid:
        case Kind::kAnonGid:
            if (!wholeNumber(value, 10, true, &number))
                return bad("bad value of \"%s\"", k->name);
            (k->kind == Kind::kAnonUid ? s.anonUid : s.anonGid) = number;
            break;
        case Kind::kFsid:
            if (strcmp(value, "root") == 0 || wholeNumber(value, 0, false, &number)) {
                s.fsid = strcmp(value, "root") == 0 ? 0 : number;
                changeFlags(EXP_FSID, 0);
            } else if (isUuid(value)) {
                s.uuid = value;
                /* The server's tools read the id's leading digits as the
                   numeric id first, and keep them: a numeric id given
                   before a UUID is lost. */
                bool whole = false;
                if (!leadingNumber(value, 0, false, &s.fsid, &whole))
                    s.fsid = 0;
            } else {
                return bad("bad value of \"%s\"", k->name);
            }
            break;
        case Kind::kMountpoint:
            /* Without a value the export path itself must be a mount
               point: an empty text. */
            s.mountpoint = value ? value : word + k->length;
            break;
        case Kind::kRefer:
        case Kind::kReplicas:
            s.fslocMethod = k->kind == Kind::kRefer ? 1 : 2;
            s.fslocData = value;
            break;
        case Kind::kSec:
            return security(value);
        case Kind::kSquashUids:
            return addRanges(store.uids, s.squashUids, k->name, value);
        case Kind::kSquashGids:
            return addRanges(store.gids, s.squashGids, k->name, value);
        }
        return Status::kOk;
    }
};

} // namespace

const NFSFlavMapEntry *defaultFlavour() { return &kFlavours[0]; }

void fillRecord(exportent &r, const Settings &s)
{
    r.flags = s.flags;
    r.anonUid = s.anonUid;
    r.anonGid = s.anonGid;
    /* An empty id list is no list: the record never holds a list of 0 ids. */
    bool uids = s.squashUids && s.squashUids->size() > 0;
    bool gids = s.squashGids && s.squashGids->size() > 0;
    r.squashUids = uids ? s.squashUids->data() : nullptr;
    r.squashUidCount = uids ? static_cast<int>(s.squashUids->size()) : 0;
    r.squashGids = gids ? s.squashGids->data() : nullptr;
    r.squashGidCount = gids ? static_cast<int>(s.squashGids->size()) : 0;
    r.fsid = s.fsid;
    r.mountpoint = const_cast<char *>(s.mountpoint);
    r.fslocMethod = s.fslocMethod;
    r.fslocData = const_cast<char *>(s.fslocData);
    r.uuid = const_cast<char *>(s.uuid);
    memset(r.secinfo, 0, sizeof r.secinfo);
    if (s.flavourCount == 0) {
        r.secinfo[0].flav = defaultFlavour();
        r.secinfo[0].flavFlags = s.flags;
    }
    for (int i = 0; i < s.flavourCount; ++i) {
        r.secinfo[i].flav = s.flavours[i].flav;
        r.secinfo[i].flavFlags = s.flavours[i].flags;
    }
    r.reserved = 0;
}

/* The bits that each flavour may hold apart from the entry. */
constexpr int kSecinfoBits = EXP_RO | EXP_ROOT_SQUASH | EXP_ALL_SQUASH | EXP_INSECURE;

Status applyOptions(Settings &settings, char *list, IdStore &store, char *message, size_t messageSize)
{
    ListParse parse{settings, store, message, messageSize};
    char *p = list;
    for (;;) {
        /* Blanks (kept by quotes) before a word do not belong to it. */
        while (*p == ' ' || *p == '\t')
            ++p;
        /* One pass over each word: its name up to '=', ',' or the end,
           hashed on the way, then its value up to ',' or the end. */
        char *name = p;
        unsigned hash = 0;
        char c;
        while ((c = *p) && c != ',' && c != '=') {
            hash = hashStep(hash, c);
            ++p;
        }
        size_t length = static_cast<size_t>(p - name);
        char *value = nullptr;
        if (c == '=') {
            *p++ = '\0';
            value = p;
            while ((c = *p) && c != ',')
                ++p;
        }
        *p = '\0';
        /* Only the end of the list may follow its last comma; a word of no
           bytes anywhere else is no option. */
        if (!c && !length && !value)
            break;
        Status status = parse.word(name, length, hash, value);
        if (status != Status::kOk)
            return status;
        if (!c)
            break;
        ++p;
    }
    /* A flavour follows the entry in every bit that cannot differ by flavour. */
    for (int i = 0; i < settings.flavourCount; ++i)
        settings.flavours[i].flags |= settings.flags & ~kSecinfoBits;
    return Status::kOk;
}

} // namespace parser
