#include "options.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include "text.h"

namespace exportsfile {

namespace {

/* The security flavours an export may name. "sys" and "unix", and "none"
   and "null", are two names of one flavour each: naming both lists it once,
   under the name given first. */
const NFSFlavMapEntry kFlavours[] = {
    {"sys", 1}, {"krb5", 390003}, {"krb5i", 390004}, {"krb5p", 390005}, {"none", 0}, {"null", 0}, {"unix", 1},
};
/* Distinct flavour numbers above; each takes at most one secinfo slot. */
constexpr int kDistinctFlavours = 5;
static_assert(kDistinctFlavours <= kMaxFlavours, "every flavour fits in secinfo");
static_assert(kMaxFlavours <= 32, "flavour groups are bit masks");

enum class Kind : unsigned char {
    kFlag, /* sets and clears flag bits */
    kAnonUid,
    kAnonGid,
    kFsid,
    kMountpoint,
    kRefer,
    kReplicas,
    kSec,
    kSquashUids,
    kSquashGids,
};

struct Keyword {
    const char *name;
    size_t length;
    Kind kind;
    int set;
    int clear;
};

#define FLAG(name, set, clear) {name, sizeof(name) - 1, Kind::kFlag, set, clear}
#define WORD(name, kind) {name, sizeof(name) - 1, kind, 0, 0}

constexpr Keyword kKeywords[] = {
    FLAG("ro", EXP_RO, 0),
    FLAG("rw", 0, EXP_RO),
    FLAG("sync", 0, EXP_ASYNC),
    FLAG("async", EXP_ASYNC, 0),
    FLAG("root_squash", EXP_ROOT_SQUASH, 0),
    FLAG("no_root_squash", 0, EXP_ROOT_SQUASH),
    FLAG("all_squash", EXP_ALL_SQUASH, 0),
    FLAG("no_all_squash", 0, EXP_ALL_SQUASH),
    FLAG("secure", 0, EXP_INSECURE),
    FLAG("insecure", EXP_INSECURE, 0),
    FLAG("hide", 0, EXP_NOHIDE),
    FLAG("nohide", EXP_NOHIDE, 0),
    FLAG("crossmnt", EXP_CROSSMNT, 0),
    FLAG("nocrossmnt", 0, EXP_CROSSMNT),
    FLAG("subtree_check", 0, EXP_NO_SUBTREE_CHECK),
    FLAG("no_subtree_check", EXP_NO_SUBTREE_CHECK, 0),
    FLAG("insecure_locks", EXP_INSECURE_LOCKS, 0),
    FLAG("no_auth_nlm", EXP_INSECURE_LOCKS, 0),
    FLAG("secure_locks", 0, EXP_INSECURE_LOCKS),
    FLAG("auth_nlm", 0, EXP_INSECURE_LOCKS),
    FLAG("no_acl", EXP_NOACL, 0),
    FLAG("noacl", EXP_NOACL, 0),
    FLAG("acl", 0, EXP_NOACL),
    FLAG("wdelay", EXP_GATHERED_WRITES, 0),
    FLAG("no_wdelay", 0, EXP_GATHERED_WRITES),
    FLAG("nordirplus", EXP_NOREADDIRPLUS, 0),
    FLAG("pnfs", EXP_PNFS, 0),
    FLAG("no_pnfs", 0, EXP_PNFS),
    FLAG("security_label", EXP_SECURITY_LABEL, 0),
    WORD("anonuid", Kind::kAnonUid),
    WORD("anongid", Kind::kAnonGid),
    WORD("fsid", Kind::kFsid),
    WORD("mountpoint", Kind::kMountpoint),
    WORD("mp", Kind::kMountpoint),
    WORD("refer", Kind::kRefer),
    WORD("replicas", Kind::kReplicas),
    WORD("sec", Kind::kSec),
    WORD("squash_uids", Kind::kSquashUids),
    WORD("squash_gids", Kind::kSquashGids),
};

#undef FLAG
#undef WORD

/* Keyword lookup: the option scan hashes each word's name as it goes
   (hash * 21 + byte, which spreads the names over the index without
   collisions), so that a word costs one probe and one comparison. */
constexpr unsigned kSlots = 256;

constexpr unsigned hashStep(unsigned hash, char c) { return hash * 21u + static_cast<unsigned char>(c); }

constexpr unsigned nameHash(const char *name, size_t length)
{
    unsigned hash = 0;
    for (size_t i = 0; i < length; ++i)
        hash = hashStep(hash, name[i]);
    return hash;
}

struct KeywordIndex {
    /* Index into kKeywords plus one; 0 is a free slot. */
    unsigned char slot[kSlots] = {};
    constexpr KeywordIndex()
    {
        for (unsigned i = 0; i < sizeof kKeywords / sizeof kKeywords[0]; ++i) {
            unsigned h = nameHash(kKeywords[i].name, kKeywords[i].length) % kSlots;
            while (slot[h])
                h = (h + 1) % kSlots;
            slot[h] = static_cast<unsigned char>(i + 1);
        }
    }
};
constexpr KeywordIndex kKeywordIndex;
static_assert(sizeof kKeywords / sizeof kKeywords[0] < kSlots / 2, "keyword index has free slots");

const Keyword *findKeyword(const char *word, size_t length, unsigned hash)
{
    for (unsigned h = hash % kSlots; kKeywordIndex.slot[h]; h = (h + 1) % kSlots) {
        const Keyword &k = kKeywords[kKeywordIndex.slot[h] - 1];
        if (k.length != length)
            continue;
        size_t i = 0;
        while (i < length && k.name[i] == word[i])
            ++i;
        if (i == length)
            return &k;
    }
    return nullptr;
}

const NFSFlavMapEntry *findFlavour(const char *name)
{
    for (const NFSFlavMapEntry &f : kFlavours)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/* A decimal of the squash lists: an optional '-' and digits, as an int. */
bool parseNumber(const char *&p, int *out)
{
    bool negative = *p == '-';
    if (negative)
        ++p;
    if (!isDigit(*p))
        return false;
    unsigned long long value = 0;
    for (; isDigit(*p); ++p) {
        value = value * 10 + static_cast<unsigned>(*p - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    if (negative) {
        if (value > 0x80000000ull)
            return false;
        *out = static_cast<int>(-static_cast<long long>(value));
    } else {
        *out = static_cast<int>(static_cast<unsigned>(value));
    }
    return true;
}

int digitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/*
 * A whole number as the server's tools read it (the C library's strtol or
 * strtoul on their 64-bit host): blanks, a sign, then digits of `base`, or
 * with base 0 a "0x" prefix for hex and a leading 0 for octal. A value
 * beyond 64 bits gives the largest one (the smallest for a signed negative
 * one), a negative unsigned one its two's complement; the id kept is the
 * low 32 bits, as the server stores it. Reads as far as the digits go and
 * tells in *whole whether nothing else follows; false when no digit is read.
 */
bool leadingNumber(const char *text, int base, bool isSigned, int *out, bool *whole)
{
    const char *p = text;
    while (isSpace(*p))
        ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (base == 0) {
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = p[0] == '0' ? 8 : 10;
        }
    }
    if (digitValue(*p) >= base)
        return false;
    const unsigned long long limit = isSigned ? (negative ? 1ull << 63 : (1ull << 63) - 1) : ~0ull;
    unsigned long long value = 0;
    bool over = false;
    for (int d; (d = digitValue(*p)) < base; ++p) {
        if (!over && value > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            over = true;
        if (!over)
            value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    *whole = !*p;
    if (over)
        value = limit;
    else if (negative)
        value = 0 - value;
    *out = static_cast<int>(static_cast<unsigned>(value & 0xFFFFFFFFull));
    return true;
}

/* The same, for a text that must be a number and nothing else. */
bool wholeNumber(const char *text, int base, bool isSigned, int *out)
{
    bool whole = false;
    return leadingNumber(text, base, isSigned, out, &whole) && whole;
}

/* "N" (the range N to N) or "N-M". */
bool parseRange(const char *text, int *low, int *high)
{
    const char *p = text;
    if (!parseNumber(p, low))
        return false;
    if (!*p) {
        *high = *low;
        return true;
    }
    if (*p != '-')
        return false;
    ++p;
    return parseNumber(p, high) && !*p;
}

/* A file system UUID as text: any text holding exactly 32 hex digits. */
bool isUuid(const char *text)
{
    int digits = 0;
    for (const char *p = text; *p; ++p)
        if (digitValue(*p) < 16)
            ++digits;
    return digits == 32;
}

/* One option list being applied. */
struct ListParse {
    Settings &settings;
    IdStore &store;
    char *message;
    size_t messageSize;
    /* Slots of the flavours named by this list's latest sec= word. */
    unsigned group = 0;
    /* The squash list that bare ranges ("500", "0-99") still extend: the
       table layout separates ranges with commas, like options. */
    IdRanges *continuing = nullptr;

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
       entry has so far, its line's defaults included; an empty value is the
       range 0. */
    Status startRanges(IdRanges &ranges, const IdRanges *&field, const char *name, const char *value)
    {
        if (field != &ranges) {
            ranges.clear();
            if (field && !ranges.append(field->data(), field->size()))
                return Status::kNoMemory;
            field = &ranges;
        }
        continuing = &ranges;
        int low = 0, high = 0;
        if (*value && !parseRange(value, &low, &high))
            return bad("bad id range in \"%s\"", name);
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
        if (continuing) {
            int low, high;
            if (!value && parseRange(word, &low, &high))
                return addRange(*continuing, low, high);
            continuing = nullptr;
        }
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
            /* Without a value the export point itself must be a mount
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
            return startRanges(store.uids, s.squashUids, k->name, value);
        case Kind::kSquashGids:
            return startRanges(store.gids, s.squashGids, k->name, value);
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
        if (length || value) {
            Status status = parse.word(name, length, hash, value);
            if (status != Status::kOk)
                return status;
        }
        if (!c)
            break;
        ++p;
    }
    /* A flavour follows the entry in every bit that cannot differ by flavour. */
    for (int i = 0; i < settings.flavourCount; ++i)
        settings.flavours[i].flags |= settings.flags & ~kSecinfoBits;
    return Status::kOk;
}

struct OptionMemo::Entry {
    size_t length;
    Outcome outcome;
    /* The list's text follows the entry in the same block. */
    char *text() { return reinterpret_cast<char *>(this + 1); }
};

namespace {

/* A hash of a list's bytes, eight at a time in two lanes that do not wait
   for each other; the last eight bytes of a longer list are read as one
   more word (overlapping the one before), so that no call copies a short
   rest. */
unsigned listHash(const char *text, size_t length)
{
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t even = length;
    uint64_t odd = 0;
    uint64_t word = 0;
    if (length < 8) {
        for (size_t i = 0; i < length; ++i)
            word = word << 8 | static_cast<unsigned char>(text[i]);
        even = (even ^ word) * kMultiplier;
    } else {
        size_t i = 0;
        for (; i + 16 < length; i += 16) {
            uint64_t second;
            memcpy(&word, text + i, 8);
            memcpy(&second, text + i + 8, 8);
            even = (even ^ word) * kMultiplier;
            odd = (odd ^ second) * kMultiplier;
        }
        if (i + 8 < length) {
            memcpy(&word, text + i, 8);
            even = (even ^ word) * kMultiplier;
        }
        memcpy(&word, text + length - 8, 8);
        odd = (odd ^ word) * kMultiplier;
    }
    /* The high halves, which every byte reaches, mixed into the low one. */
    uint64_t hash = even ^ (odd >> 32 | odd << 32);
    hash = (hash ^ (hash >> 32)) * kMultiplier;
    return static_cast<unsigned>(hash >> 32);
}

} // namespace

const Outcome *OptionMemo::find(const char *list, size_t length)
{
    lastHash_ = listHash(list, length);
    unsigned slot = lastHash_ % kSlots;
    for (; slots_[slot].entry; slot = (slot + 1) % kSlots) {
        if (slots_[slot].hash != lastHash_)
            continue;
        Entry *e = slots_[slot].entry;
        if (e->length == length && memcmp(e->text(), list, length) == 0)
            return &e->outcome;
    }
    lastSlot_ = slot;
    return nullptr;
}

void OptionMemo::remember(const char *list, size_t length)
{
    free(pending_);
    pending_ = nullptr;
    if (count_ >= kMaxEntries) {
        release();
        lastSlot_ = lastHash_ % kSlots;
    }
    pending_ = static_cast<Entry *>(malloc(sizeof(Entry) + length));
    if (!pending_)
        return; /* the list is applied all the same, only not kept */
    pending_->length = length;
    memcpy(pending_->text(), list, length);
}

void OptionMemo::settle(const Settings &settings)
{
    Entry *e = pending_;
    pending_ = nullptr;
    if (!e || settings.mountpoint || settings.fslocData || settings.uuid || settings.squashUids ||
        settings.squashGids) {
        free(e);
        return;
    }
    exportent record = {};
    fillRecord(record, settings);
    memcpy(e->outcome.tail, reinterpret_cast<const unsigned char *>(&record) + kRecordTailOffset, kRecordTailSize);
    slots_[lastSlot_] = {lastHash_, e};
    ++count_;
}

void OptionMemo::release()
{
    for (Slot &slot : slots_) {
        free(slot.entry);
        slot = {};
    }
    free(pending_);
    pending_ = nullptr;
    count_ = 0;
}

} // namespace exportsfile
