/*
 * Replacing a whole file, the one way every writer of the library does it:
 * the file's lock ("<target>.lock", see file_lock.h) is taken, the new
 * content goes into a temporary file "<target>XXXXXX" beside the target, is
 * flushed to disk and renamed over the target, and the directory is
 * flushed; a reader sees either the old or the new file, and a failure
 * leaves the old one (or none) in place and no temporary file behind. The
 * lock is released when the object goes, after the rename or the removal.
 */
#ifndef VEKONFS_COMMON_REPLACE_FILE_H
#define VEKONFS_COMMON_REPLACE_FILE_H

#include <stddef.h>
#include <stdio.h>
#include <sys/types.h>

#include <memory>

#include "descriptor.h"
#include "file_lock.h"

namespace vekonfs {

class ReplaceFile {
public:
    enum Result {
        kOk = 0,
        kWriteFailed = -1,  /* writing, flushing or closing the temporary file */
        kRenameFailed = -2, /* the rename over the target */
        kNameTooLong = -3,  /* the temporary name does not fit: nothing was made or locked */
        kLockFailed = -4,   /* the target's lock */
        kOpenFailed = -5,   /* the temporary file cannot be made */
    };

    /* Who may read the new file, and how it is written. */
    enum class Mode {
        kShared,    /* 0644, a configuration file everyone reads; written through stream() */
        kOwnerOnly, /* 0700, keys; written by another program through name() */
    };

    /*
     * Whether begin() takes the target's lock. kNone: the caller holds it
     * already (several files replaced together), or the new content does
     * not depend on the old, so that no other writer's change can be lost.
     */
    enum class Lock { kTake, kNone };

    /*
     * The temporary name "<target>XXXXXX" is kept to this size, as the
     * platform's temporary files are: a target of at most 57 characters.
     */
    static constexpr size_t kNameSize = 64;
    static bool nameFits(const char *target);

    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile &) = delete;
    ReplaceFile &operator=(const ReplaceFile &) = delete;
    /* Removes a temporary file that was not installed, then releases the lock. */
    ~ReplaceFile();

    /*
     * Starts the replacement of the target: checks the temporary name's
     * length, takes the lock when asked to, and makes the temporary file
     * exclusively (no existing name, a symbolic link included, is opened or
     * followed) with the mode's permissions. A kShared file gets a stream
     * with a buffer of bufferSize bytes when that memory can be had (0: the
     * C library's). On failure (errno tells why) name() holds the temporary
     * name, cut to kNameSize when it does not fit.
     */
    Result begin(const char *target, Mode mode, Lock lock, size_t bufferSize = 0);
    FILE *stream() const { return stream_; }
    const char *name() const { return name_; }

    /*
     * Flushes the stream and the file to disk, closes it and renames it over
     * the target, then flushes the directory; a kOwnerOnly file is flushed
     * as its name finds it, whoever wrote it. A write, flush or close error
     * (also one left earlier in the stream) gives kWriteFailed, a failed
     * rename kRenameFailed; errno tells why. The temporary file is still
     * there after a failure: discard() removes it.
     */
    Result commit();

    /*
     * The two halves of commit(), for a caller that replaces several files
     * together: finish() flushes the file to disk and closes it (kOk or
     * kWriteFailed), install() renames it over the target and flushes the
     * directory (kOk or kRenameFailed; it finishes the file first when that
     * was not done). Once every file is finished, only a rename can still
     * fail.
     */
    Result finish();
    Result install();

    /* Closes and removes the temporary file; false when removing failed. */
    bool discard();

private:
    FileLock lock_;
    const char *target_ = nullptr;
    FILE *stream_ = nullptr;
    std::unique_ptr<char[]> buffer_; /* the stream's; outlives it */
    Descriptor fd_;                  /* a kOwnerOnly file */
    char name_[kNameSize] = {0};
    bool made_ = false;
    bool broken_ = false; /* finish() failed: the file must not be installed */
};

/*
 * The old file kept under a second name beside it while several files are
 * replaced together, so that it can be put back when a later rename fails
 * or a later call undoes a change that died half-way. The name says what
 * it is, "<target>.vekonfs-old", and cannot be taken for a temporary file
 * ("<target>" and six letters or digits) or the settings engine's ("<target>."
 * and six letters or digits).
 */
class KeptFile {
public:
    static constexpr size_t kNameSize = 96;
    /* The kept name of the target; false when it does not fit in kNameSize. */
    static bool nameOf(const char *target, char *name);

    KeptFile() = default;
    KeptFile(const KeptFile &) = delete;
    KeptFile &operator=(const KeptFile &) = delete;

    /*
     * Links the target under its kept name (a stale file of that name left
     * by a dead writer is replaced); true without a link when the target
     * does not exist. False (errno set) when no link can be made; name()
     * then tells the kept name.
     */
    bool keep(const char *target);
    /* Whether keep() found a file to keep. */
    bool kept() const { return kept_; }
    const char *name() const { return name_; }
    /*
     * Renames the kept file back over the target (or removes the target
     * when there was none) and flushes the directory. False (errno set) when
     * that fails; the kept file then stays under name(), and drop() leaves it.
     */
    bool restore();
    /* Removes the second name; false when removing failed (name() then tells it). */
    bool drop();

private:
    const char *target_ = nullptr;
    char name_[kNameSize] = "";
    bool kept_ = false;
    bool stays_ = false; /* restore() failed: the old file lives on under name_ */
};

} // namespace vekonfs

#endif
