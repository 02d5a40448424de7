/*
 * Replacing a whole file: the new content is written into a temporary file
 * beside the target, flushed to disk and renamed over the target, so that a
 * reader sees either the old or the new file and a failure leaves the old
 * one in place. Used by every writer of whole files.
 */
#ifndef VEKONFS_COMMON_REPLACE_FILE_H
#define VEKONFS_COMMON_REPLACE_FILE_H

#include <stdio.h>
#include <sys/types.h>

namespace vekonfs {

class ReplaceFile {
public:
    enum Result { kOk = 0, kWriteFailed = -1, kRenameFailed = -2 };

    ReplaceFile() = default;
    ReplaceFile(const ReplaceFile &) = delete;
    ReplaceFile &operator=(const ReplaceFile &) = delete;
    /* Closes and removes a temporary file that was not committed. */
    ~ReplaceFile();

    /* Takes over a created temporary file and its name. */
    void adopt(FILE *stream, const char *tempName);
    /*
     * Creates an empty temporary file "<target>XXXXXX" beside the target, for
     * a program that writes it by its name: exclusively (no existing name, a
     * symbolic link included, is opened or followed) and with the given mode.
     * False, with errno set, when it cannot be made.
     */
    bool create(const char *target, mode_t mode);
    FILE *stream() const { return stream_; }
    const char *tempName() const { return name_; }
    bool active() const { return created_; }

    /*
     * Flushes the stream and the file to disk, closes it and renames it over
     * the target, then flushes the directory; a file made by create() is
     * flushed as its name finds it, whoever wrote it. A write, flush or close
     * error (also one left earlier in the stream) gives kWriteFailed, a
     * failed rename kRenameFailed; errno tells why. The temporary file is
     * still there after a failure: discard() removes it.
     */
    Result commit(const char *target);

    /*
     * The two halves of commit(), for a caller that replaces several files
     * together: finish() flushes the file to disk and closes it (kOk or
     * kWriteFailed), install() renames it over the target and flushes the
     * directory (kOk or kRenameFailed; it finishes the file first when that
     * was not done). Once every file is finished, only a
     * rename can still fail.
     */
    Result finish();
    Result install(const char *target);

    /* Closes and removes the temporary file; false when removing failed. */
    bool discard();

private:
    FILE *stream_ = nullptr;
    int fd_ = -1; /* the file made by create() */
    char name_[4096] = {0};
    bool created_ = false;
    bool broken_ = false; /* finish() failed: the file must not be installed */
};

/* Flushes the directory that holds the path, so that a rename survives a power cut. */
void syncParentDirectory(const char *path);

/* The directory that holds the path ("." for a bare name), cut to the size. */
void parentDirectory(const char *path, char *dir, size_t size);

} // namespace vekonfs

#endif
