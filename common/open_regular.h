/*
 * Opening a fixed file without ever blocking: a FIFO would block open()
 * until a writer comes; a device or a socket gives no table. The file is
 * opened with O_NONBLOCK, checked with fstat and only then switched back to
 * blocking I/O. Header-only, so that the parser, the platform stand-ins and
 * the library share it.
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
 * like; never O_CREAT) without waiting: a FIFO without a writer (or, for
 * writing, without a reader) answers at once. `check` sees the file's
 * status and gives 0 or the errno that refuses it. The descriptor,
 * switched back to blocking I/O, or -1 with errno set.
 */
template <typename Check> int openNonBlocking(const char *path, int flags, struct stat *info, Check check)
{
    const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    int error = 0;
    if (fstat(fd, info) != 0)
        error = errno ? errno : EIO;
    else
        error = check(*info);
    if (!error) {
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

/*
 * The same for a file that must be a regular one: EISDIR for a directory,
 * EINVAL for any other file that is not regular (FIFO, socket, device).
 */
inline int openRegular(const char *path, int flags, struct stat *st = nullptr)
{
    struct stat own;
    return openNonBlocking(path, flags, st ? st : &own, [](const struct stat &info) {
        if (S_ISDIR(info.st_mode))
            return EISDIR;
        return S_ISREG(info.st_mode) ? 0 : EINVAL;
    });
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
