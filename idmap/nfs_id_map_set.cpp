/* Writing an NFSIDMap as a complete /etc/idmapd.conf (or another file). */
#define NFS_UNIT "nfs_id_map_set"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "handles.h"
#include "idmap_layout.h"
#include "log.h"
#include "nfs_id_map_set_checks.h"
#include "no_cancel.h"
#include "replace_file.h"
#include "vekonfs.h"
#include "vekosdk.h"

namespace {

using namespace vekonfs::idmap;
using vekonfs::ReplaceFile;

constexpr int kUserListCapacity = 512;
constexpr int kUserClass = 1;
/* Large enough that a static map of thousands of entries is written in few system calls. */
constexpr size_t kStreamBufferSize = 256 * 1024;

const char *orEmpty(const char *text) { return text ? text : ""; }

/* Writes the whole file; false at the first failing write, with errno telling why. */
bool writeMap(FILE *out, const NFSIDMap &map, const VSZLIST *users)
{
    const char *section = nullptr;
    for (const TextField &field : kTextFields) {
        if (!section || strcmp(section, field.section) != 0) {
            section = field.section;
            if (fprintf(out, "[%s]\n", section) < 0)
                return false;
        }
        const char *text = orEmpty(map.*field.member);
        if (isDomainField(field) && !*text)
            continue;
        if (fprintf(out, "%s=%s\n", field.key, text) < 0)
            return false;
    }
    if (fprintf(out, "[%s]\n", kStaticSection) < 0)
        return false;
    if (!map.staticMap)
        return true;
    for (int i = 0; i < map.staticMap->count; ++i) {
        const VSZHASH_ENTRY &entry = map.staticMap->entries[i];
        if (isWritten(entry, users) && fprintf(out, "%s=%s\n", entry.key, entry.value) < 0)
            return false;
    }
    return true;
}

} // namespace

extern "C" int VEKONFSIDMapSet(const char *path, const NFSIDMap *map)
{
    vekonfs::NoCancel noCancel;
    if (!path || !*path || !map) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    /* The appliance's user names; the list may move while it is filled. */
    vekonfs::ListHolder users(VLIBCSzListAlloc(kUserListCapacity));
    if (!users.get())
        return -1;
    if (VLIBUserEnum(users.address(), kUserClass, 0) < 0) {
        NFS_LOG(" VLIBUserEnum failed, vekoerr=[0x%04X]", VLIBCErrGet());
        return -1;
    }

    /* A text the daemon would read otherwise is refused (logged) before anything is made. */
    if (!isWritable(*map, users.get()))
        return -1;

    /* Rewrites of the file by other processes come before or after this one. */
    ReplaceFile file;
    switch (file.begin(path, ReplaceFile::Mode::kShared, ReplaceFile::Lock::kTake, kStreamBufferSize)) {
    case ReplaceFile::kOk:
        break;
    case ReplaceFile::kLockFailed:
        NFS_LOG("failed to lock %s, errno=%s", path, strerror(errno));
        return -1;
    default:
        NFS_LOG("failed to open %s, errno=%s", file.name(), strerror(errno));
        return -1;
    }

    const ReplaceFile::Result result =
        writeMap(file.stream(), *map, users.get()) ? file.commit() : ReplaceFile::kWriteFailed;
    if (result == ReplaceFile::kOk)
        return 0;
    const int failure = errno;
    file.discard();
    if (result == ReplaceFile::kRenameFailed)
        NFS_LOG("failed to rename %s to %s, errno=%s", file.name(), path, strerror(failure));
    else
        NFS_LOG("failed to write %s, errno=%s", file.name(), strerror(failure));
    return -1;
}
