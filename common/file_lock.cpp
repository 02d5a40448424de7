#include "file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "parent_directory.h"

namespace vekonfs {

namespace {

/* Whether this process may create files in the directory that holds the path. */
bool directoryWritable(const char *path)
{
    char dir[4096];
    parentDirectory(path, dir, sizeof dir);
    return faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

FileLock::Result FileLock::acquire(const char *target)
{
    release();
    char name[4096];
    if (static_cast<size_t>(snprintf(name, sizeof name, "%s.lock", target)) >= sizeof name) {
        errno = ENAMETOOLONG;
        return kFailed;
    }
    return acquireFile(name);
}

FileLock::Result FileLock::acquireFile(const char *lockFile)
{
    release();
    /* Only the owner may open it, so that no other user can hold the lock. */
    Descriptor fd(open(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        const int error = errno;
        if (error == EROFS || error == ENOENT || error == ENOTDIR ||
            ((error == EACCES || error == EPERM) && !directoryWritable(lockFile))) {
            errno = error;
            return kUnwritable;
        }
        errno = error;
        return kFailed;
    }
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return kFailed; /* closing keeps errno */
    }
    fd_.reset(fd.release());
    return kLocked;
}

bool FileLockSet::acquire(const char *const *targets, int count, const char **failed)
{
    release();
    for (int i = 0; i < count; ++i) {
        if (i >= kMax || locks_[i].acquire(targets[i]) == FileLock::kFailed) {
            const int error = i >= kMax ? EINVAL : errno;
            *failed = targets[i];
            release();
            errno = error;
            return false;
        }
    }
    return true;
}

void FileLockSet::release()
{
    /* Released in the reverse order of taking. */
    for (int i = kMax - 1; i >= 0; --i)
        locks_[i].release();
}

} // namespace vekonfs
