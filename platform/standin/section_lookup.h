// Lookups shared by the SDK and storage stand-ins: finding the section of a
// sectioned data file that stands for the directory holding a given path.
#ifndef VEKO_STANDIN_SECTION_LOOKUP_H
#define VEKO_STANDIN_SECTION_LOOKUP_H

#include <string.h>

#include "vekocore.h"

namespace standin {

// Ranks how closely the directory `base` holds `path`: 0 when `path` is
// neither `base` nor below it, else the length of `base` without trailing
// slashes plus one (so the longest base ranks highest).
inline size_t coverage(const char *base, const char *path)
{
    size_t n = strlen(base);
    if (n == 0)
        return 0; // an empty base holds nothing
    while (n > 0 && base[n - 1] == '/')
        --n;
    if (strncmp(base, path, n) != 0 || (path[n] != '\0' && path[n] != '/'))
        return 0;
    return n + 1;
}

// The section whose directory holds a path most closely.
struct Covering {
    VSZLIST *names = nullptr;
    VSZHASH *pairs = nullptr; // the section's pairs
    const char *name = nullptr;

    Covering() = default;
    Covering(const Covering &) = delete;
    Covering &operator=(const Covering &) = delete;
    ~Covering()
    {
        VLIBCSzHashFree(pairs);
        VLIBCSzListFree(names);
    }
};

// Looks through every section of `file`; a section's directory is the value
// of `dirKey`, or the section's name when `dirKey` is null. 1 found, 0 none
// (also for a missing file), -1 error with the error state set.
inline int findCovering(const char *file, const char *dirKey, const char *path, Covering *out)
{
    out->names = VLIBCSzListAlloc(16);
    if (!out->names || VLIBCFileSectionNames(file, &out->names) < 0)
        return -1;
    size_t best = 0;
    for (int i = 0; i < out->names->count; ++i) {
        const char *name = VLIBCSzListGet(out->names, i);
        VSZHASH *pairs = VLIBCSzHashAlloc(8);
        if (!pairs || VLIBCFileGetSection(file, name, &pairs) < 0) {
            VLIBCSzHashFree(pairs);
            return -1;
        }
        const char *dir = dirKey ? VLIBCSzHashGetValue(pairs, dirKey) : name;
        size_t rank = dir ? coverage(dir, path) : 0;
        if (rank > best) {
            best = rank;
            VLIBCSzHashFree(out->pairs);
            out->pairs = pairs;
            out->name = name;
        } else {
            VLIBCSzHashFree(pairs);
        }
    }
    return best > 0 ? 1 : 0;
}

// Copies a text into a buffer of `size` (> 0) bytes, cut to fit and terminated.
inline void copyCut(char *buf, int size, const char *text)
{
    size_t n = strlen(text);
    if (n > static_cast<size_t>(size) - 1)
        n = static_cast<size_t>(size) - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
}

} // namespace standin

#endif
