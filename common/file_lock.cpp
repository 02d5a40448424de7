#include "file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

#include "parent_directory.h"

namespace vekonfs {

/* The lock descriptors open in this process, as a list through the locks themselves. */
struct LockRegistry {
    static pthread_mutex_t mutex;
    static FileLock *first;
    /* Counts the fork() children this process is: a lock opened in an earlier generation was closed at the fork. */
    static unsigned generation;

    static void add(FileLock *lock)
    {
        lock->generation_ = generation;
        lock->prev_ = nullptr;
        lock->next_ = first;
        if (first)
            first->prev_ = lock;
        first = lock;
    }

    static void remove(FileLock *lock)
    {
        (lock->prev_ ? lock->prev_->next_ : first) = lock->next_;
        if (lock->next_)
            lock->next_->prev_ = lock->prev_;
        lock->prev_ = lock->next_ = nullptr;
    }

    /* Held over fork(), so that the list is whole in the child. */
    static void beforeFork() { pthread_mutex_lock(&mutex); }
    static void afterForkParent() { pthread_mutex_unlock(&mutex); }
    /* The child shares the parent's lock descriptions: it closes its copies, unlocking nothing. */
    static void afterForkChild()
    {
        for (FileLock *lock = first; lock; lock = lock->next_)
            close(lock->fd_);
        first = nullptr;
        ++generation;
        pthread_mutex_init(&mutex, nullptr);
    }
};

pthread_mutex_t LockRegistry::mutex = PTHREAD_MUTEX_INITIALIZER;
FileLock *LockRegistry::first = nullptr;
unsigned LockRegistry::generation = 0;

namespace {

class RegistryHold {
public:
    RegistryHold() { pthread_mutex_lock(&LockRegistry::mutex); }
    ~RegistryHold() { pthread_mutex_unlock(&LockRegistry::mutex); }
    RegistryHold(const RegistryHold &) = delete;
    RegistryHold &operator=(const RegistryHold &) = delete;
};

[[maybe_unused]] const bool forkHandlers =
    pthread_atfork(LockRegistry::beforeFork, LockRegistry::afterForkParent, LockRegistry::afterForkChild) == 0;

/* Whether this process may create files in the directory that holds the path. */
bool directoryWritable(const char *path)
{
    char dir[4096];
    parentDirectory(path, dir, sizeof dir);
    return faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) == 0;
}

} // namespace

FileLock::Result FileLock::acquire(const char *target)
{
    release();
    char name[4096];
    if (static_cast<size_t>(snprintf(name, sizeof name, "%s.lock", target)) >= sizeof name) {
        errno = ENAMETOOLONG;
        return kFailed;
    }
    return acquireFile(name);
}

FileLock::Result FileLock::acquireFile(const char *lockFile)
{
    release();
    {
        /* Opened and listed as one step: a fork() in between would leave the child a copy it does not know of. */
        RegistryHold hold;
        /* Only the owner may open it, so that no other user can hold the lock. */
        fd_ = open(lockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd_ >= 0)
            LockRegistry::add(this);
    }
    if (fd_ < 0) {
        const int error = errno;
        if (error == EROFS || error == ENOENT || error == ENOTDIR ||
            ((error == EACCES || error == EPERM) && !directoryWritable(lockFile))) {
            errno = error;
            return kUnwritable;
        }
        errno = error;
        return kFailed;
    }
    while (flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            release(); /* keeps errno */
            return kFailed;
        }
    }
    return kLocked;
}

void FileLock::release()
{
    if (fd_ < 0)
        return;
    const int saved = errno;
    {
        RegistryHold hold;
        /* In a child of fork() the descriptor of an earlier generation was closed as the child began. */
        if (generation_ == LockRegistry::generation) {
            LockRegistry::remove(this);
            flock(fd_, LOCK_UN);
            close(fd_);
        }
    }
    fd_ = -1;
    errno = saved;
}

bool FileLockSet::acquire(const char *const *targets, int count, const char **failed)
{
    release();
    for (int i = 0; i < count; ++i) {
        if (i >= kMax || locks_[i].acquire(targets[i]) == FileLock::kFailed) {
            const int error = i >= kMax ? EINVAL : errno;
            *failed = targets[i];
            release();
            errno = error;
            return false;
        }
    }
    return true;
}

void FileLockSet::release()
{
    /* Released in the reverse order of taking. */
    for (int i = kMax - 1; i >= 0; --i)
        locks_[i].release();
}

} // namespace vekonfs
