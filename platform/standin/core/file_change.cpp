/*
 * Serialises changes of one file between cooperating processes and swaps in new content by rename,
 * so that a reader opening the path finds the old file or the complete new one. replaceContent()
 * takes no lock itself: the caller holds a ChangeLock from before it reads the old content until
 * the replacement returns.
 */
#include "file_change.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "vekocore.h"

namespace vekocore {

namespace {

// "/etc/exports" gives "/etc", "/exports" gives "/" and a bare "exports" gives ".".
std::string directoryOf(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return ".";
    return slash == path ? std::string("/") : std::string(path, slash);
}

// Flushes a directory, so that a rename in it survives a power cut.
void syncDirectory(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)fsync(fd);
        close(fd);
    }
}

} // namespace

bool ChangeLock::take(const char *file)
{
    const std::string name = std::string(file) + ".lock";
    vekonfs::Descriptor fd(open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!fd) {
        const int error = errno;
        // A refused lock file counts as unwritable only if the directory itself refuses writing;
        // in a writable directory the caller gets false.
        const bool unwritable =
            error == EROFS || error == ENOENT || error == ENOTDIR ||
            ((error == EACCES || error == EPERM) &&
             faccessat(AT_FDCWD, directoryOf(file).c_str(), W_OK | X_OK, AT_EACCESS) != 0);
        errno = error;
        return unwritable;
    }
    while (flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return false;
    }
    // The lock lives as long as this descriptor stays open, so it moves from the local to the
    // member.
    fd_.reset(fd.release());
    return true;
}

bool replaceContent(const char *file, const struct stat *old, const std::string &content, bool *openFailed)
{
    std::string name = std::string(file) + ".XXXXXX";
    FILE *stream = VLIBCFileTempFileOpen(name.data());
    *openFailed = !stream;
    if (!stream)
        return false;
    if (old) {
        (void)fchmod(fileno(stream), old->st_mode & 07777);
        if (old->st_uid != geteuid() || old->st_gid != getegid())
            (void)fchown(fileno(stream), old->st_uid, old->st_gid);
    }
    bool ok = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
    int error = ok ? 0 : (errno ? errno : EIO);
    // fsync sees only what the kernel holds, so stdio's buffer is flushed first.
    if (ok && (fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0)) {
        ok = false;
        error = errno ? errno : EIO;
    }
    if (fclose(stream) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(name.c_str(), file) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // unlink may overwrite errno, so the first failure's code is put back afterwards.
        unlink(name.c_str());
        errno = error;
        return false;
    }
    syncDirectory(directoryOf(file));
    return true;
}

} // namespace vekocore
