// Shared folders, registered in /usr/veko/etc/shares.conf: one section per
// share, named by the share, with its "path" and "readonly" ("yes"/"no").
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "section_lookup.h"
#include "settings_lines.h"
#include "vekosdk.h"

#define NFS_UNIT "share"
#include "log.h"

namespace {

using std::string;
using std::string_view;

const char kSharesFile[] = "/usr/veko/etc/shares.conf";

// A share whose "path" holds the path asked about, the last "path" of its
// sections read so far.
struct Holder {
    string name, dir;
    size_t rank;
};

// The shares whose directory holds `path`, the registry streamed once:
// only those are kept. A share's directory is the last "path" under any of
// its headings, as the settings engine reads a section. -1 with the error
// code in *error when the registry cannot be read.
int holdersOf(const char *path, std::vector<Holder> *holders, int *error)
{
    string section;
    bool inSection = false;
    auto startsWithPath = [&](string_view text, size_t first) {
        return inSection && text.compare(first, 4, "path") == 0;
    };
    return standin::eachSettingsLine(
        kSharesFile, startsWithPath,
        [&](const standin::SettingsLine &line, string_view text) {
            if (line.kind == standin::Kind::kHeading) {
                section.assign(line.name);
                inSection = true;
            } else if (inSection && line.kind == standin::Kind::kPair && line.key(text) == "path") {
                const string dir(line.value(text));
                const size_t rank = standin::coverage(dir.c_str(), path);
                auto known = std::find_if(holders->begin(), holders->end(),
                                          [&](const Holder &h) { return h.name == section; });
                if (known != holders->end() && rank == 0)
                    holders->erase(known);
                else if (known != holders->end())
                    known->dir = dir, known->rank = rank;
                else if (rank > 0)
                    holders->push_back({section, dir, rank});
            }
            return 0;
        },
        error);
}

// The share that holds `path` most closely; of shares that hold it equally
// closely, the one whose first heading comes first. 1 found, 0 none, -1
// with the error code in *error.
int closestHolder(const char *path, Holder *found, int *error)
{
    std::vector<Holder> holders;
    if (holdersOf(path, &holders, error) < 0)
        return -1;
    size_t best = 0, tied = 0;
    for (const Holder &h : holders) {
        tied = h.rank == best ? tied + 1 : h.rank > best ? 1 : tied;
        best = std::max(best, h.rank);
    }
    if (best == 0)
        return 0;
    auto closest = [&](string_view name) {
        return std::find_if(holders.begin(), holders.end(),
                            [&](const Holder &h) { return h.rank == best && h.name == name; });
    };
    if (tied == 1) {
        *found = *std::find_if(holders.begin(), holders.end(), [&](const Holder &h) { return h.rank == best; });
        return 1;
    }
    // A second pass over the headings breaks the tie.
    return standin::eachSettingsLine(
        kSharesFile, [](string_view, size_t) { return false; },
        [&](const standin::SettingsLine &line, string_view) {
            if (line.kind != standin::Kind::kHeading || closest(line.name) == holders.end())
                return 0;
            *found = *closest(line.name);
            return 1;
        },
        error);
}

// What the registry says of one share: whether a heading names it, and the
// last "path" and "readonly" of its sections.
struct Registered {
    bool headed = false;
    string path, readOnly;
};

int registered(const char *name, Registered *share, int *error)
{
    bool inside = false;
    return standin::eachSettingsLine(
        kSharesFile, [&](string_view, size_t) { return inside; },
        [&](const standin::SettingsLine &line, string_view text) {
            if (line.kind == standin::Kind::kHeading) {
                inside = line.name == name;
                share->headed = share->headed || inside;
            } else if (inside && line.kind == standin::Kind::kPair) {
                const string_view key = line.key(text);
                if (key == "path")
                    share->path.assign(line.value(text));
                else if (key == "readonly")
                    share->readOnly.assign(line.value(text));
            }
            return 0;
        },
        error);
}

} // namespace

// Both strings are heap copies owned by the record, so it outlives the file data it was read from.
struct VEKOSHARE {
    char *name;
    char *path;
    int readOnly;
};

extern "C" {

int VEKOShareNamePathGet(const char *path, char *name, int nameSize, char *sharePath, int sharePathSize)
{
    if (!path || !name || nameSize <= 0 || !sharePath || sharePathSize <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    if (!VLIBCFileExist(kSharesFile)) {
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    }
    Holder share;
    int error = 0;
    int found;
    try {
        found = closestHolder(path, &share, &error);
    } catch (...) { // the holders' memory
        found = -1;
        error = ERR_NO_MEMORY;
    }
    if (found <= 0) {
        NFS_ERR(found == 0 ? ERR_KEY_NOT_FOUND : error);
        return -1;
    }
    standin::copyCut(name, nameSize, share.name.c_str());
    standin::copyCut(sharePath, sharePathSize, share.dir.c_str());
    return 0;
}

int VEKOShareGet(const char *name, VEKOSHARE **share)
{
    if (share)
        *share = nullptr;
    if (!name || !share) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    if (!VLIBCFileExist(kSharesFile)) {
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    }
    Registered found;
    int error = 0;
    if (registered(name, &found, &error) < 0) {
        NFS_ERR(error);
        return -1;
    }
    if (!found.headed) {
        NFS_ERR(ERR_KEY_NOT_FOUND);
        return -1;
    }
    auto *made = static_cast<VEKOSHARE *>(calloc(1, sizeof(VEKOSHARE)));
    if (!made || !(made->name = strdup(name)) || !(made->path = strdup(found.path.c_str()))) {
        VEKOShareFree(made);
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    made->readOnly = strcmp(found.readOnly.c_str(), "yes") == 0;
    *share = made;
    return 0;
}

int VLIBShareIsReadOnlyGet(const VEKOSHARE *share, int *readOnly)
{
    if (!share || !readOnly) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    *readOnly = share->readOnly;
    return 0;
}

void VEKOShareFree(VEKOSHARE *share)
{
    if (!share)
        return;
    free(share->name);
    free(share->path);
    free(share);
}

} // extern "C"
