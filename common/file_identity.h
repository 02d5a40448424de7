/*
 * What identifies one version of a file: its device, inode, size and its
 * modification and change times. A file replaced by a rename, or changed in
 * place, shows another identity. Fixed in size and free of padding, so that
 * it can be kept in an extended attribute as it is. Header-only.
 */
#ifndef VEKONFS_COMMON_FILE_IDENTITY_H
#define VEKONFS_COMMON_FILE_IDENTITY_H

#include <stdint.h>
#include <sys/stat.h>

namespace vekonfs {

struct FileIdentity {
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;

    bool operator==(const FileIdentity &) const = default;
};

/* The identity of the regular file at `path`, links followed, and its
   status in *st; false when there is none. */
inline bool fileIdentity(const char *path, FileIdentity *id, struct stat *st)
{
    if (stat(path, st) != 0 || !S_ISREG(st->st_mode))
        return false;
    id->device = st->st_dev;
    id->inode = st->st_ino;
    id->size = static_cast<uint64_t>(st->st_size);
    id->modifiedSeconds = st->st_mtim.tv_sec;
    id->modifiedNanoseconds = st->st_mtim.tv_nsec;
    id->changedSeconds = st->st_ctim.tv_sec;
    id->changedNanoseconds = st->st_ctim.tv_nsec;
    return true;
}

} // namespace vekonfs

#endif
