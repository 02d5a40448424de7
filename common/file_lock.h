/*
 * Serialising the rewrites of one file between processes: an advisory lock
 * (flock) on a lock file beside it, "<target>.lock", held from before the
 * old content is read until the new file has been renamed over the target.
 * Two processes that change different parts of one file then never lose
 * one of the changes to the other's rename. Readers take no lock; a process
 * that does not use this lock is not held up by it. The lock file stays
 * (empty) after use; a process that dies holding the lock releases it.
 * The library's writers, the platform's settings engine and the tool all
 * take their locks this one way.
 *
 * Across fork() no lock passes to the child: a flock belongs to the open
 * file description, which the child's copy of the descriptor shares, so
 * the child closes its copies of every lock descriptor as it starts (and
 * every one is close-on-exec), and a release unlocks explicitly before it
 * closes, so that the lock ends then even where some copy lives on.
 */
#ifndef VEKONFS_COMMON_FILE_LOCK_H
#define VEKONFS_COMMON_FILE_LOCK_H


namespace vekonfs {

class FileLock {
public:
    enum Result {
        kLocked,     /* held until release() or the end of the scope */
        kUnwritable, /* the directory cannot be written: there is nothing to serialise */
        kFailed,     /* errno tells why */
    };

    FileLock() = default;
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;
    ~FileLock() { release(); }

    /*
     * Waits until the lock on the target's lock file is free and takes it.
     * kUnwritable when the lock file cannot be made because the directory
     * is missing, read-only or not writable for this process: a rewrite
     * then fails on its own (and reports that failure as it always has),
     * while a call that turns out to change nothing still succeeds, so the
     * caller goes on without the lock. Any other failure is kFailed.
     */
    Result acquire(const char *target);
    /*
     * The same for a lock file named as it is rather than after a target:
     * the lock of a task that changes several files.
     */
    Result acquireFile(const char *lockFile);
    /* Unlocks and closes the descriptor; keeps errno. */
    void release();

private:
    friend struct LockRegistry;

    int fd_ = -1;
    unsigned generation_ = 0; /* the process's fork generation when the descriptor was opened */
    FileLock *prev_ = nullptr; /* the process's open lock descriptors, for a child of fork() to close */
    FileLock *next_ = nullptr;
};

/*
 * The locks of several files held together, for a call that rewrites them
 * as one step. Every caller names the files in one fixed order, so that two
 * such calls never wait for each other crosswise. A file's lock is taken
 * once per call: a second flock on another descriptor of the same lock file
 * would wait for this process itself.
 */
class FileLockSet {
public:
    static constexpr int kMax = 4;

    /*
     * Takes the locks in the order given, waiting for each. A file whose
     * directory cannot be written is passed over, as FileLock::acquire
     * says. False (errno tells why, *failed names the file) when a lock
     * cannot be taken; none is held then.
     */
    bool acquire(const char *const *targets, int count, const char **failed);
    void release();

private:
    FileLock locks_[kMax];
};

} // namespace vekonfs

#endif
