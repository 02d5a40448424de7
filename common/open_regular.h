/*
 * Opening a file that must be a regular file without ever blocking: a FIFO
 * would block open() until a writer comes, a device or a socket gives no
 * table. The file is opened with O_NONBLOCK, checked with fstat and only
 * then switched back to blocking reads. Header-only, so that the parser,
 * the platform stand-ins and the library share it.
 */
#ifndef VEKONFS_COMMON_OPEN_REGULAR_H
#define VEKONFS_COMMON_OPEN_REGULAR_H

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vekonfs {

/*
 * Opens `path` with `flags` (O_RDONLY or O_WRONLY, plus O_CLOEXEC and the
 * like; never O_CREAT). The descriptor, or -1 with errno set: the open's
 * own errno, EISDIR for a directory, EINVAL for any other file that is not
 * a regular one (FIFO, socket, device).
 */
inline int openRegular(const char *path, int flags, struct stat *st = nullptr)
{
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat own;
    struct stat *info = st ? st : &own;
    int error = 0;
    if (fstat(fd, info) != 0)
        error = errno ? errno : EIO;
    else if (S_ISDIR(info->st_mode))
        error = EISDIR;
    else if (!S_ISREG(info->st_mode))
        error = EINVAL;
    else if (!(flags & O_NONBLOCK)) {
        const int now = fcntl(fd, F_GETFL);
        if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
            error = errno ? errno : EIO;
    }
    if (error) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/* The same for a stream read with stdio: null with errno set. */
inline FILE *fopenRegular(const char *path)
{
    const int fd = openRegular(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *stream = fdopen(fd, "r");
    if (!stream) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return stream;
}

} // namespace vekonfs

#endif
