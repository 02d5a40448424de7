#include "replace_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "parent_directory.h"
#include "vekocore.h"

namespace vekonfs {

namespace {

constexpr mode_t kOwnerOnlyMode = 0700;

/* Flushes the file that the name now holds to disk; false with errno set. */
bool syncByName(const char *name)
{
    // Opening by name also covers a writer that put a new file under the name, which the
    // descriptor from mkostemp would miss.
    const Descriptor fd(open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    return fd && fsync(fd.get()) == 0; /* closing keeps errno */
}

/* Flushes the stream and its file to disk and closes it; false with errno set. */
bool syncAndClose(FILE *stream)
{
    // The first failure decides the errno reported; fclose still runs after it, so the stream is
    // gone either way.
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

/* Six random letters or digits over the last six characters of the name. */
bool randomiseEnd(char *name)
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return false;
    char *end = name + strlen(name) - sizeof random;
    // The terminating null is left out of the 62 characters: a byte of 200 gives index 14, the
    // letter O.
    for (size_t i = 0; i < sizeof random; ++i)
        end[i] = kLetters[random[i] % (sizeof kLetters - 1)];
    return true;
}

} // namespace

bool ReplaceFile::nameFits(const char *target) { return strlen(target) + 6 < kNameSize; }

// Runs before the members are destroyed, so the stream is closed while its buffer still exists.
ReplaceFile::~ReplaceFile() { discard(); }

ReplaceFile::Result ReplaceFile::begin(const char *target, Mode mode, Lock lock, size_t bufferSize)
{
    discard();
    target_ = target;
    if (static_cast<size_t>(snprintf(name_, sizeof name_, "%sXXXXXX", target)) >= sizeof name_) {
        errno = ENAMETOOLONG;
        return kNameTooLong;
    }
    // kUnwritable passes here, leaving the creation below to report the failure.
    if (lock == Lock::kTake && lock_.acquire(target) == FileLock::kFailed)
        return kLockFailed;
    broken_ = false;
    if (mode == Mode::kShared) {
        // Without memory for the buffer, stdio's own buffering serves.
        if (bufferSize && !buffer_)
            buffer_.reset(new (std::nothrow) char[bufferSize]);
        stream_ = VLIBCFileTempFileOpen(name_);
        if (!stream_)
            return kOpenFailed;
        made_ = true;
        if (buffer_)
            setvbuf(stream_, buffer_.get(), _IOFBF, bufferSize);
        return kOk;
    }
    /* mkostemp creates with O_EXCL, mode 0600; the mode is set before anything is written. */
    fd_.reset(mkostemp(name_, O_CLOEXEC));
    if (!fd_)
        return kOpenFailed;
    made_ = true;
    if (fchmod(fd_.get(), kOwnerOnlyMode) != 0) {
        discard();
        return kOpenFailed;
    }
    return kOk;
}

ReplaceFile::Result ReplaceFile::commit() { return install(); }

ReplaceFile::Result ReplaceFile::finish()
{
    bool written;
    if (stream_) {
        written = syncAndClose(stream_);
        // The stream is closed even after a failed write; keeping the pointer would make discard()
        // close it twice.
        stream_ = nullptr;
    } else if (fd_) {
        fd_.reset();
        written = syncByName(name_);
    } else {
        return kOk;
    }
    if (!written) {
        // Remembered so that a later commit() refuses the incomplete file, although nothing is
        // open any more.
        broken_ = true;
        return kWriteFailed;
    }
    return kOk;
}

ReplaceFile::Result ReplaceFile::install()
{
    /* An incomplete file never replaces the target. */
    if ((stream_ || fd_) && finish() != kOk)
        return kWriteFailed;
    if (broken_ || !made_) {
        errno = broken_ ? EIO : EINVAL;
        return kWriteFailed;
    }
    if (rename(name_, target_) != 0)
        return kRenameFailed;
    // Cleared only after the rename: a failed one leaves the temporary file for discard() to
    // remove.
    made_ = false;
    syncParentDirectory(target_);
    return kOk;
}

bool ReplaceFile::discard()
{
    int savedErrno = errno;
    if (stream_) {
        fclose(stream_);
        stream_ = nullptr;
    }
    fd_.reset();
    bool removed = true;
    if (made_) {
        removed = remove(name_) == 0;
        made_ = false;
    }
    errno = savedErrno;
    return removed;
}

bool KeptFile::keep(const char *target)
{
    target_ = target;
    kept_ = stays_ = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        snprintf(name_, sizeof name_, "%sXXXXXX", target);
        if (!randomiseEnd(name_))
            break;
        // A hard link copies nothing: the old inode stays reachable when a rename replaces the
        // target, but writing in place would change both names.
        if (link(target, name_) == 0) {
            kept_ = true;
            return true;
        }
        // No target existed, so kept_ stays false and restore() removes whatever was created
        // since.
        if (errno == ENOENT) {
            name_[0] = '\0';
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    return false;
}

bool KeptFile::restore()
{
    if (kept_) {
        if (rename(name_, target_) != 0) {
            // The link may be the last copy of the old content, so drop() must leave it.
            stays_ = true;
            return false;
        }
        name_[0] = '\0';
    } else if (unlink(target_) != 0) {
        const int error = errno;
        syncParentDirectory(target_);
        errno = error;
        return false;
    }
    syncParentDirectory(target_);
    return true;
}

bool KeptFile::drop()
{
    if (name_[0] && !stays_ && unlink(name_) != 0)
        return false;
    name_[0] = '\0';
    return true;
}

} // namespace vekonfs
