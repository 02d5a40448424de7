// Interposes malloc and calloc in the test program; they forward to the real
// ones unless armed.
#include "fail_alloc.h"

#include <errno.h>
#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
// Puts a per-thread countdown in front of the C allocator: both replacements ask it whether to
// fail, then forward to the sanitizer's or glibc's own entry point. A test arms the countdown,
// makes the call under test, then disarms it and learns whether the failure happened.
extern "C" void *__interceptor_malloc(size_t size);
extern "C" void *__interceptor_calloc(size_t n, size_t size);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#else
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t n, size_t size);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#endif

namespace {

thread_local int tCountdown = 0;
thread_local bool tFailed = false;

bool failNow()
{
    // With 2 armed, the first call leaves 1 and passes, the second reaches 0 and fails; at 0
    // nothing is counted.
    if (tCountdown > 0 && --tCountdown == 0) {
        tFailed = true;
        errno = ENOMEM;
        return true;
    }
    return false;
}

} // namespace

extern "C" void *malloc(size_t size) noexcept { return failNow() ? nullptr : REAL_MALLOC(size); }

extern "C" void *calloc(size_t n, size_t size) noexcept { return failNow() ? nullptr : REAL_CALLOC(n, size); }

namespace vtest {

void failNthAlloc(int n)
{
    tCountdown = n;
    tFailed = false;
}

bool allocFailed()
{
    tCountdown = 0;
    return tFailed;
}

} // namespace vtest
