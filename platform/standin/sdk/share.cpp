// Shared folders, registered in /usr/veko/etc/shares.conf: one section per
// share, named by the share, with its "path" and "readonly" ("yes"/"no").
#include <stdlib.h>
#include <string.h>

#include "section_lookup.h"
#include "vekosdk.h"

#define NFS_UNIT "share"
#include "log.h"

namespace {

const char kSharesFile[] = "/usr/veko/etc/shares.conf";

} // namespace

// Both strings are heap copies owned by the record, so it outlives the file data it was read from.
struct VEKOSHARE {
    char *name;
    char *path;
    int readOnly;
};

extern "C" {

// The deepest share wins: with shares at /volume1/a and /volume1/a/b, the path /volume1/a/b/c
// ranks them 11 and 13, so the second is returned.
int VEKOShareNamePathGet(const char *path, char *name, int nameSize, char *sharePath, int sharePathSize)
{
    if (!path || !name || nameSize <= 0 || !sharePath || sharePathSize <= 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    // findCovering answers 0 for a missing file too; testing first keeps that case apart from a
    // path no share holds.
    if (!VLIBCFileExist(kSharesFile)) {
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    }
    standin::Covering share;
    int found = standin::findCovering(kSharesFile, "path", path, &share);
    if (found <= 0) {
        // A negative result has already set the error state, so only 0 needs a code here.
        if (found == 0)
            NFS_ERR(ERR_KEY_NOT_FOUND);
        return -1;
    }
    // Name and directory belong to the Covering object and must be copied before it goes out of
    // scope.
    standin::copyCut(name, nameSize, share.name);
    standin::copyCut(sharePath, sharePathSize, share.dir);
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
    VSZLIST *names = VLIBCSzListAlloc(16);
    VSZHASH *pairs = VLIBCSzHashAlloc(8);
    int result = -1;
    int found = 0;
    if (!names || !pairs) {
        NFS_ERR(ERR_NO_MEMORY);
    } else if ((found = VLIBCFileGetSection(kSharesFile, name, &pairs)) >= 0 &&
               // A section without pairs is still a share: only then are the names read.
               (found > 0 || VLIBCFileSectionNames(kSharesFile, &names) >= 0)) {
        // A count of 0 means either an empty section or none at all; the name list tells them
        // apart.
        if (found == 0 && VLIBCSzListFind(names, name) < 0) {
            NFS_ERR(ERR_KEY_NOT_FOUND);
        } else {
            const char *path = VLIBCSzHashGetValue(pairs, "path");
            const char *readOnly = VLIBCSzHashGetValue(pairs, "readonly");
            auto *made = static_cast<VEKOSHARE *>(calloc(1, sizeof(VEKOSHARE)));
            // calloc leaves the strings null, so a record whose second strdup failed can still go
            // through VEKOShareFree.
            if (made && (made->name = strdup(name)) && (made->path = strdup(path ? path : ""))) {
                made->readOnly = readOnly && strcmp(readOnly, "yes") == 0;
                *share = made;
                // The caller owns the record now; null turns the shared cleanup below into a
                // no-op.
                made = nullptr;
                result = 0;
            } else {
                NFS_ERR(ERR_NO_MEMORY);
            }
            VEKOShareFree(made);
        }
    }
    VLIBCSzHashFree(pairs);
    VLIBCSzListFree(names);
    return result;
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
