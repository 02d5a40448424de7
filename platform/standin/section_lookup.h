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
    VSZHASH *dirs = nullptr;  // section name -> directory, when read from a key
    VSZHASH *pairs = nullptr; // the section's pairs, when its name is the directory
    const char *name = nullptr;
    const char *dir = nullptr;

    Covering() = default;
    Covering(const Covering &) = delete;
    Covering &operator=(const Covering &) = delete;
    ~Covering()
    {
        VLIBCSzHashFree(pairs);
        VLIBCSzHashFree(dirs);
        VLIBCSzListFree(names);
    }
};

// Looks through every section of `file` for the one whose directory holds
// `path` most closely; of sections that hold it equally closely the first in
// the file wins. 1 found, 0 none (also for a missing file), -1 error with the
// error state set. The file is read a fixed number of times, whatever the
// number of its sections.
//
// With `dirKey`, a section's directory is that key's value: `name` and `dir`
// are set. Without, it is the section's name: `name`, `dir` and the
// section's `pairs` are set.
inline int findCovering(const char *file, const char *dirKey, const char *path, Covering *out)
{
    size_t best = 0;
    if (dirKey) {
        out->dirs = VLIBCSzHashAlloc(64);
        if (!out->dirs || VLIBCFileSectionValues(file, dirKey, &out->dirs) < 0)
            return -1;
        // The hash holds the sections in the order in which their key first
        // appears, which is the file's order of sections unless a name comes
        // back under a later heading: only a tie needs the sections' order.
        bool tie = false;
        for (int i = 0; i < out->dirs->count; ++i) {
            const VSZHASH_ENTRY &e = out->dirs->entries[i];
            size_t rank = coverage(e.value, path);
            if (rank > best) {
                best = rank;
                out->name = e.key;
                out->dir = e.value;
                tie = false;
            } else if (rank > 0 && rank == best) {
                tie = true;
            }
        }
        if (!tie)
            return best > 0 ? 1 : 0;
        out->names = VLIBCSzListAlloc(16);
        if (!out->names || VLIBCFileSectionNames(file, &out->names) < 0)
            return -1;
        for (int i = 0; i < out->names->count; ++i) {
            const char *name = VLIBCSzListGet(out->names, i);
            const char *dir = VLIBCSzHashGetValue(out->dirs, name);
            if (dir && coverage(dir, path) == best) {
                out->name = name;
                out->dir = dir;
                return 1;
            }
        }
        return 1;
    }
    out->names = VLIBCSzListAlloc(16);
    if (!out->names || VLIBCFileSectionNames(file, &out->names) < 0)
        return -1;
    for (int i = 0; i < out->names->count; ++i) {
        const char *name = VLIBCSzListGet(out->names, i);
        size_t rank = coverage(name, path);
        if (rank > best) {
            best = rank;
            out->name = out->dir = name;
        }
    }
    if (best == 0)
        return 0;
    out->pairs = VLIBCSzHashAlloc(8);
    if (!out->pairs || VLIBCFileGetSection(file, out->name, &out->pairs) < 0)
        return -1;
    return 1;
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
