/*
 * The whole content of a parser record as one text, for comparing records;
 * checks on the way that the record is well formed: texts terminated within
 * their storage, id range counts that agree with their arrays, the secinfo
 * array ended within itself.
 */
#ifndef VEKONFS_FUZZ_RECORD_TEXT_H
#define VEKONFS_FUZZ_RECORD_TEXT_H

#include <string>

#include "fuzz_util.h"
#include "vekonfs.h"

namespace fuzz {

inline void addText(std::string &out, const char *name, const char *text)
{
    out += name;
    if (!text) {
        out += "=null ";
        return;
    }
    out += "=\"";
    out += show(text);
    out += "\" ";
}

inline void addIds(std::string &out, const char *name, const int *ids, int count)
{
    FUZZ_CHECK(count >= 0 && count % 2 == 0, name);
    FUZZ_CHECK((ids == nullptr) == (count == 0), name);
    out += name;
    out += '=';
    for (int i = 0; i < count; ++i)
        out += std::to_string(ids[i]) + (i % 2 ? "," : "-");
    out += ' ';
}

/* Checks one record and gives its whole content as text. */
inline std::string describe(const exportent *r)
{
    FUZZ_CHECK(r->hostname != nullptr);
    const void *end = memchr(r->path, '\0', sizeof r->path);
    FUZZ_CHECK(end != nullptr, "path not terminated within its 1028 bytes");
    /* A path may be empty: an escaped NUL byte cuts it, as exportfs reads it. */
    std::string out = "path=\"" + show(r->path) + "\" ";
    addText(out, "host", r->hostname);
    out += "flags=" + std::to_string(r->flags) + " anon=" + std::to_string(r->anonUid) + ":" +
           std::to_string(r->anonGid) + " fsid=" + std::to_string(r->fsid) + " ";
    addIds(out, "uids", r->squashUids, r->squashUidCount);
    addIds(out, "gids", r->squashGids, r->squashGidCount);
    addText(out, "mountpoint", r->mountpoint);
    FUZZ_CHECK(r->fslocMethod >= 0 && r->fslocMethod <= 2);
    FUZZ_CHECK((r->fslocMethod == 0) == (r->fslocData == nullptr), "fsloc data without method, or method without data");
    out += "fsloc=" + std::to_string(r->fslocMethod) + " ";
    addText(out, "data", r->fslocData);
    addText(out, "uuid", r->uuid);
    int n = 0;
    while (n < EXPORTENT_SECINFO_COUNT && r->secinfo[n].flav)
        ++n;
    FUZZ_CHECK(n < EXPORTENT_SECINFO_COUNT, "secinfo not ended within its array");
    FUZZ_CHECK(n > 0, "no security flavour");
    for (int i = 0; i < n; ++i) {
        const NFSFlavMapEntry *flav = r->secinfo[i].flav;
        FUZZ_CHECK(flav->name != nullptr);
        for (int j = 0; j < i; ++j)
            FUZZ_CHECK(r->secinfo[j].flav->number != flav->number, "a flavour listed twice");
        out += "sec=" + std::string(flav->name) + "/" + std::to_string(flav->number) + "/" +
               std::to_string(r->secinfo[i].flavFlags) + " ";
    }
    return out;
}

} // namespace fuzz

#endif
