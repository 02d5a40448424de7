#include "replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

bool ReplaceFile::create(const char *target, mode_t mode)
{
    discard();
    if (static_cast<size_t>(snprintf(name_, sizeof name_, "%sXXXXXX", target)) >= sizeof name_) {
        errno = ENAMETOOLONG;
        return false;
    }
    // mkostemp creates with O_EXCL, mode 0600; the mode asked for is set before anything is written.
    fd_ = mkostemp(name_, O_CLOEXEC);
    if (fd_ < 0)
        return false;
    created_ = true;
    broken_ = false;
    if (fchmod(fd_, mode) != 0) {
        discard();
        return false;
    }
    return true;
}

namespace {

/* Flushes the file that the name now holds to disk; false with errno set. */
bool syncByName(const char *name)
{
    int fd = open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool synced = fsync(fd) == 0;
    int savedErrno = errno;
    close(fd);
    errno = savedErrno;
    return synced;
}

/* Flushes the stream and its file to disk and closes it; false with errno set. */
bool syncAndClose(FILE *stream)
{
    bool failed = ferror(stream) != 0;
    int savedErrno = failed ? (errno ? errno : EIO) : 0;
    if (fflush(stream) != 0 && !failed) {
        failed = true;
        savedErrno = errno;
    }
    if (!failed && fsync(fileno(stream)) != 0) {
        failed = true;
        savedErrno = errno;
    }
    int closed = fclose(stream);
    if (closed != 0 && !failed) {
        failed = true;
        savedErrno = errno;
    }
    errno = savedErrno;
    return !failed;
}

} // namespace

ReplaceFile::Result ReplaceFile::commit(const char *target) { return install(target); }

ReplaceFile::Result ReplaceFile::finish()
{
    bool written;
    if (stream_) {
        written = syncAndClose(stream_);
        stream_ = nullptr;
    } else if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        written = syncByName(name_);
    } else {
        return kOk;
    }
    if (!written) {
        broken_ = true;
        return kWriteFailed;
    }
    return kOk;
}

ReplaceFile::Result ReplaceFile::install(const char *target)
{
    /* An incomplete file never replaces the target. */
    if ((stream_ || fd_ >= 0) && finish() != kOk)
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
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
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
