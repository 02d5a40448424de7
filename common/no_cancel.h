/*
 * Keeping thread cancellation out of a call: for the object's lifetime the
 * calling thread cannot be cancelled, and a pthread_cancel() that arrives
 * meanwhile stays pending until the thread's next cancellation point after
 * the call. A cancellation acting inside a call would unwind through a
 * half-written file, a held lock or a destructor (which ends the process).
 * The first statement of every exported function that can block, write or
 * log.
 */
#ifndef VEKONFS_COMMON_NO_CANCEL_H
#define VEKONFS_COMMON_NO_CANCEL_H

#include <pthread.h>

namespace vekonfs {

class NoCancel {
public:
    NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
    /* Back to the caller's state; with deferred cancellation nothing acts here. */
    ~NoCancel()
    {
        int ignored;
        pthread_setcancelstate(old_, &ignored);
    }
    NoCancel(const NoCancel &) = delete;
    NoCancel &operator=(const NoCancel &) = delete;

private:
    int old_ = PTHREAD_CANCEL_ENABLE;
};

} // namespace vekonfs

#endif
