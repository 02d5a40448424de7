// Interposes malloc and VLIBCSzHashAlloc in the test program; calls made by
// libvekonfs bind to these, which forward to the real ones unless armed.
#include "alloc_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include "vekocore.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" void *__interceptor_malloc(size_t size);
extern "C" void *__interceptor_calloc(size_t count, size_t size);
extern "C" void *__interceptor_realloc(void *block, size_t size);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#define REAL_REALLOC __interceptor_realloc
#else
// glibc's own entry points are linked directly, because finding them through dlsym could itself
// allocate and re-enter the wrappers below.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#endif

namespace {

// A half-open address range; the default 0, 0 is empty and matches no caller.
struct Range {
    uintptr_t begin = 0, end = 0;
};
Range g_text[4];
int g_countdown = 0;
bool g_failHash = false;

// Records the library's executable segments, at most four, as load base plus segment address.
// Returning 1 ends dl_iterate_phdr's walk; 0 moves on to the next loaded object.
int findLibrary(dl_phdr_info *info, size_t, void *)
{
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libvekonfs.so"))
        return 0;
    int n = 0;
    for (int i = 0; i < info->dlpi_phnum && n < 4; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            g_text[n].begin = info->dlpi_addr + ph.p_vaddr;
            g_text[n].end = g_text[n].begin + ph.p_memsz;
            ++n;
        }
    }
    return 1;
}

bool fromLibrary(const void *caller)
{
    const auto at = reinterpret_cast<uintptr_t>(caller);
    for (const Range &r : g_text)
        if (at >= r.begin && at < r.end)
            return true;
    return false;
}

} // namespace

// The compiler may turn malloc followed by clearing into calloc, so every
// allocating entry point counts.
static bool injectFailure(const void *caller)
{
    // The caller is tested before the decrement, so calls from elsewhere leave the count alone.
    // Armed with 3, the library's calls take it to 2, 1 and 0; the third fails, and at 0 injection
    // stays off until armed again.
    if (g_countdown > 0 && fromLibrary(caller) && --g_countdown == 0) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

extern "C" void *malloc(size_t size) noexcept
{
    // The return address has to be taken here: inside injectFailure it would point into this
    // wrapper instead of at malloc's caller.
    return injectFailure(__builtin_return_address(0)) ? nullptr : REAL_MALLOC(size);
}

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    return injectFailure(__builtin_return_address(0)) ? nullptr : REAL_CALLOC(count, size);
}

extern "C" void *realloc(void *block, size_t size) noexcept
{
    return injectFailure(__builtin_return_address(0)) ? nullptr : REAL_REALLOC(block, size);
}

extern "C" VSZHASH *VLIBCSzHashAlloc(int capacity)
{
    // One-shot, and unlike the malloc count it applies whoever the caller is.
    if (g_failHash) {
        g_failHash = false;
        errno = ENOMEM;
        return nullptr;
    }
    using Alloc = VSZHASH *(*)(int);
    // RTLD_NEXT skips this definition, which a plain lookup could find again and recurse into.
    static const auto real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "VLIBCSzHashAlloc"));
    return real(capacity);
}

namespace vtest {

void failLibraryMalloc(int n)
{
    // A zero end means the library has not been located yet, so the search is repeated on later
    // calls until it succeeds.
    if (!g_text[0].end)
        dl_iterate_phdr(findLibrary, nullptr);
    g_countdown = n;
}

void failHashAlloc() { g_failHash = true; }

void stopAllocFaults()
{
    g_countdown = 0;
    g_failHash = false;
}

} // namespace vtest
