#include "replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace vekonfs {

ReplaceFile::~ReplaceFile() { discard(); }

void ReplaceFile::adopt(FILE *stream, const char *tempName)
{
    stream_ = stream;
    broken_ = false;
    snprintf(name_, sizeof name_, "%s", tempName);
    created_ = true;
}

ReplaceFile::Result ReplaceFile::commit(const char *target) { return install(target); }

ReplaceFile::Result ReplaceFile::finish()
{
    if (!stream_)
        return kOk;
    bool failed = ferror(stream_) != 0;
    int savedErrno = failed ? (errno ? errno : EIO) : 0;
    if (fflush(stream_) != 0 && !failed) {
        failed = true;
        savedErrno = errno;
    }
    if (!failed && fsync(fileno(stream_)) != 0) {
        failed = true;
        savedErrno = errno;
    }
    int closed = fclose(stream_);
    stream_ = nullptr;
    if (closed != 0 && !failed) {
        failed = true;
        savedErrno = errno;
    }
    if (failed) {
        broken_ = true;
        errno = savedErrno;
        return kWriteFailed;
    }
    return kOk;
}

ReplaceFile::Result ReplaceFile::install(const char *target)
{
    /* An incomplete file never replaces the target. */
    if (stream_ && finish() != kOk)
        return kWriteFailed;
    if (broken_) {
        errno = EIO;
        return kWriteFailed;
    }
    if (rename(name_, target) != 0)
        return kRenameFailed;
    created_ = false;
    syncParentDirectory(target);
    return kOk;
}

bool ReplaceFile::discard()
{
    int savedErrno = errno;
    if (stream_) {
        fclose(stream_);
        stream_ = nullptr;
    }
    bool removed = true;
    if (created_) {
        removed = remove(name_) == 0;
        created_ = false;
    }
    errno = savedErrno;
    return removed;
}

void parentDirectory(const char *path, char *dir, size_t size)
{
    snprintf(dir, size, "%s", path);
    char *slash = strrchr(dir, '/');
    if (!slash)
        snprintf(dir, size, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
}

void syncParentDirectory(const char *path)
{
    char dir[4096];
    parentDirectory(path, dir, sizeof dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace vekonfs
