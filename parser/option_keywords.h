/*
 * The words of an option list: the security flavours an export may name,
 * and the option keywords with the index that finds a word's keyword in
 * one probe. For the option list's parser alone (options.cpp).
 */
#ifndef EXPORTENT_OPTION_KEYWORDS_H
#define EXPORTENT_OPTION_KEYWORDS_H

#include <stddef.h>
#include <string.h>

#include "options.h"
#include "vekonfs.h"

namespace parser {

/* The security flavours an export may name. "sys" and "unix", and "none"
   and "null", are two names of one flavour each: naming both lists it once,
   under the name given first. */
inline const NFSFlavMapEntry kFlavours[] = {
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

inline constexpr Keyword kKeywords[] = {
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
constexpr unsigned kKeywordSlots = 256;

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
    unsigned char slot[kKeywordSlots] = {};
    constexpr KeywordIndex()
    {
        for (unsigned i = 0; i < sizeof kKeywords / sizeof kKeywords[0]; ++i) {
            unsigned h = nameHash(kKeywords[i].name, kKeywords[i].length) % kKeywordSlots;
            while (slot[h])
                h = (h + 1) % kKeywordSlots;
            slot[h] = static_cast<unsigned char>(i + 1);
        }
    }
};
inline constexpr KeywordIndex kKeywordIndex;
static_assert(sizeof kKeywords / sizeof kKeywords[0] < kKeywordSlots / 2, "keyword index has free slots");

inline const Keyword *findKeyword(const char *word, size_t length, unsigned hash)
{
    for (unsigned h = hash % kKeywordSlots; kKeywordIndex.slot[h]; h = (h + 1) % kKeywordSlots) {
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

inline const NFSFlavMapEntry *findFlavour(const char *name)
{
    for (const NFSFlavMapEntry &f : kFlavours)
        if (strcmp(f.name, name) == 0)
            return &f;
    return nullptr;
}

} // namespace parser

#endif
