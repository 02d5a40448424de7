/* The parser lock: one holder thread at a time, given up when the holder ends and across fork(). */
#include "parser_lock.h"

#include <pthread.h>
#include <unistd.h>

#include "no_cancel.h"
#include "table_snapshot.h"

namespace vekonfs {

namespace {

/* Plain pthread objects, so that the child of fork() can make them anew. */
struct Gate {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t freed = PTHREAD_COND_INITIALIZER;
    bool held = false;
    pthread_t holder{};
    pid_t holderId = 0;
    unsigned holds = 0;       /* the holder's holds in all */
    unsigned callerHolds = 0; /* of them, the passes the caller drives */
    bool forking = false;     /* a fork() waits: no pass starts */
};

Gate gate;

/* This thread's id, asked of the kernel once. */
thread_local pid_t ownId = 0;

pid_t threadId()
{
    if (ownId == 0)
        ownId = gettid();
    return ownId;
}

class GateHold {
public:
    GateHold() { pthread_mutex_lock(&gate.mutex); }
    ~GateHold() { pthread_mutex_unlock(&gate.mutex); }
    GateHold(const GateHold &) = delete;
    GateHold &operator=(const GateHold &) = delete;
};

bool heldHere() { return gate.held && pthread_equal(gate.holder, pthread_self()); }

/* The holds of a thread that is ending: the pass is ended, the parser given up. */
void threadEnded()
{
    {
        GateHold hold;
        if (!heldHere())
            return;
    }
    abandonParserPass(threadId());
    GateHold hold;
    gate.held = false;
    gate.holds = gate.callerHolds = 0;
    pthread_cond_broadcast(&gate.freed);
}

/* One per thread that ever took the parser; its end is the thread's. */
struct ExitWatch {
    bool armed = false;
    ~ExitWatch()
    {
        if (armed)
            threadEnded();
    }
};

thread_local ExitWatch exitWatch;

/* Before fork(): the library's own pass of another thread ends first, and
   the gate's mutex stays taken, so that the child gets the gate whole. */
void beforeFork()
{
    /* fork() is no cancellation point: the wait below must not act as one. */
    NoCancel noCancel;
    pthread_mutex_lock(&gate.mutex);
    gate.forking = true;
    while (gate.held && !heldHere() && gate.callerHolds == 0)
        pthread_cond_wait(&gate.freed, &gate.mutex);
    snapshotsBeforeFork();
}

void afterForkParent()
{
    snapshotsAfterFork(false);
    gate.forking = false;
    pthread_cond_broadcast(&gate.freed);
    pthread_mutex_unlock(&gate.mutex);
}

/* The child has one thread: another thread's pass is dropped, this thread's own goes on. */
void afterForkChild()
{
    snapshotsAfterFork(true);
    pthread_mutex_init(&gate.mutex, nullptr);
    pthread_cond_init(&gate.freed, nullptr);
    gate.forking = false;
    ownId = 0; /* the child's thread has an id of its own */
    if (heldHere()) {
        gate.holderId = threadId();
    } else if (gate.held) {
        gate.held = false;
        gate.holds = gate.callerHolds = 0;
        dropInheritedParserPass();
    }
}

[[maybe_unused]] const bool forkHandlers = pthread_atfork(beforeFork, afterForkParent, afterForkChild) == 0;

} // namespace

void takeParser(PassKind kind)
{
    exitWatch.armed = true;
    GateHold hold;
    if (!heldHere()) {
        while (gate.held || gate.forking)
            pthread_cond_wait(&gate.freed, &gate.mutex);
        gate.held = true;
        gate.holder = pthread_self();
        gate.holderId = threadId();
        gate.holds = gate.callerHolds = 0;
    }
    ++gate.holds;
    if (kind == PassKind::kCaller)
        ++gate.callerHolds;
}

bool giveParser(PassKind kind)
{
    GateHold hold;
    if (!heldHere())
        return false;
    if (kind == PassKind::kCaller ? gate.callerHolds == 0 : gate.holds == gate.callerHolds)
        return false;
    --gate.holds;
    if (kind == PassKind::kCaller)
        --gate.callerHolds;
    if (gate.holds == 0) {
        gate.held = false;
        pthread_cond_broadcast(&gate.freed);
    }
    return true;
}

bool holdsParser(PassKind kind)
{
    GateHold hold;
    return heldHere() && (kind == PassKind::kCaller ? gate.callerHolds > 0 : gate.holds > gate.callerHolds);
}

bool parserHeldElsewhere(pid_t *holder)
{
    GateHold hold;
    *holder = gate.holderId;
    return gate.held && !heldHere();
}

} // namespace vekonfs
