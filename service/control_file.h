/*
 * Writing one value into a control file of the running kernel NFS server
 * under /proc/fs/nfsd/: opened for writing only (never created or
 * truncated, never waiting for a FIFO's reader),
 * written with a single write call, closed on every path.
 */
#ifndef VEKONFS_SERVICE_CONTROL_FILE_H
#define VEKONFS_SERVICE_CONTROL_FILE_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "descriptor.h"
#include "open_regular.h"

namespace vekonfs {

enum class ControlWrite { kWritten, kOpenFailed, kShortWrite };

/* After kShortWrite, errno is the one the write left. */
inline ControlWrite writeControlFile(const char *path, const char *text)
{
    /* A FIFO without a reader fails at once instead of blocking the call;
       the kernel's files (and a device standing in for one) are taken. */
    struct stat st;
    const Descriptor fd(openNonBlocking(path, O_WRONLY | O_CLOEXEC, &st, [](const struct stat &) { return 0; }));
    if (fd.get() < 0)
        return ControlWrite::kOpenFailed;
    const size_t length = strlen(text);
    if (write(fd.get(), text, length) != static_cast<ssize_t>(length))
        return ControlWrite::kShortWrite;
    return ControlWrite::kWritten;
}

} // namespace vekonfs

#endif
