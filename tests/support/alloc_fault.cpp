// Interposes the allocation entry points and VLIBCSzHashAlloc in the test
// program; everything in the process binds to these, which forward to the
// real ones unless armed.
#include "alloc_fault.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <stdint.h>
#include <string.h>

#include <new>
#include <string>

#include "vekocore.h"

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the calls must go on to its own allocator, or blocks would escape its
// checks.
extern "C" void *__interceptor_malloc(size_t size);
extern "C" void *__interceptor_calloc(size_t count, size_t size);
extern "C" void *__interceptor_realloc(void *block, size_t size);
extern "C" void *__interceptor_memalign(size_t alignment, size_t size);
extern "C" void __interceptor_free(void *block);
#define REAL_MALLOC __interceptor_malloc
#define REAL_CALLOC __interceptor_calloc
#define REAL_REALLOC __interceptor_realloc
#define REAL_MEMALIGN __interceptor_memalign
#define REAL_FREE __interceptor_free
#else
// These glibc names need no lookup. Finding the real malloc with dlsym could allocate and so come
// back into the malloc defined here.
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);
extern "C" void *__libc_realloc(void *block, size_t size);
extern "C" void *__libc_memalign(size_t alignment, size_t size);
extern "C" void __libc_free(void *block);
#define REAL_MALLOC __libc_malloc
#define REAL_CALLOC __libc_calloc
#define REAL_REALLOC __libc_realloc
#define REAL_MEMALIGN __libc_memalign
#define REAL_FREE __libc_free
#endif

namespace {

// ---- libvekonfs's own calls ------------------------------------------

struct Range {
    // Half-open: begin belongs to the range, end does not. A slot left at 0, 0 matches no address.
    uintptr_t begin = 0, end = 0;
};
Range g_text[4];
// Calls left until the failing one; 0 means that nothing is armed.
int g_libraryCountdown = 0;
bool g_failHash = false;

// Callback for dl_iterate_phdr: returning 0 goes on to the next loaded object, returning 1 ends
// the walk once the library is found.
int findLibrary(dl_phdr_info *info, size_t, void *)
{
    // A substring match, so a name with a directory in front or a version behind it is found too.
    if (!info->dlpi_name || !strstr(info->dlpi_name, "libvekonfs.so"))
        return 0;
    int n = 0;
    for (int i = 0; i < info->dlpi_phnum && n < 4; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type == PT_LOAD && (ph.p_flags & PF_X)) {
            // Segment addresses are relative to the load address: loaded at 0x7f0000000000, a
            // segment at 0x1000 of size 0x500 covers 0x7f0000001000 up to, but not including,
            // 0x7f0000001500.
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

// ---- The whole process -----------------------------------------------

bool g_processArmed = false;
int g_processCountdown = 0;
bool g_processFailed = false;
long g_counted = 0;

// The blocks allocated while armed: an open-addressing set of addresses,
// which must not allocate itself.
constexpr size_t kSlots = size_t{1} << 18;
// Marks a slot whose block was freed. Emptying the slot instead would end the probe there and hide
// entries stored further along the same chain.
void *const kTombstone = reinterpret_cast<void *>(uintptr_t{1});
// Static storage starts zeroed, so the table is usable by allocations made before any constructor
// has run.
void *g_blocks[kSlots];
const void *g_sites[kSlots]; // where each block was allocated
long g_live = 0;
long g_used = 0; // live entries and tombstones
bool g_overflow = false;

// The shift drops the low four bits, which are zero for blocks aligned to 16 bytes. The factor is
// odd and kSlots a power of two, so neighbouring blocks get different slots.
size_t slotOf(const void *p) { return (reinterpret_cast<uintptr_t>(p) >> 4) * 0x9E3779B97F4A7C15ull % kSlots; }

void track(void *p, const void *site)
{
    if (!p)
        return;
    // Tombstones count here because a probe stops only at an empty slot. Keeping at least half the
    // table empty makes the loops in track and untrack end; past 131072 used slots, liveBlocks
    // answers -1.
    if (g_used >= static_cast<long>(kSlots / 2)) {
        g_overflow = true;
        return;
    }
    size_t i = slotOf(p);
    while (g_blocks[i] && g_blocks[i] != kTombstone)
        i = (i + 1) % kSlots;
    // A reused tombstone is already part of g_used, so only a slot that was empty raises it.
    if (!g_blocks[i])
        ++g_used;
    g_blocks[i] = p;
    g_sites[i] = site;
    ++g_live;
}

// Works whether armed or not, so blocks freed after allocFailed still leave the set. A block from
// before arming is not found: the probe meets an empty slot and nothing changes.
void untrack(void *p)
{
    if (!p || g_live == 0)
        return;
    for (size_t i = slotOf(p); g_blocks[i]; i = (i + 1) % kSlots) {
        if (g_blocks[i] == p) {
            g_blocks[i] = kTombstone;
            --g_live;
            return;
        }
    }
}

void forgetAll()
{
    // g_sites needs no clearing, since a site is read only where g_blocks holds an entry.
    memset(g_blocks, 0, sizeof g_blocks);
    g_live = g_used = 0;
    g_overflow = false;
}

// Whether this allocation is the one to fail. The compiler may turn malloc
// followed by clearing into calloc, so every entry point asks.
bool injectFailure(const void *caller, bool library)
{
    bool fail = false;
    if (g_processArmed) {
        ++g_counted;
        // With a count of 3 the third call brings it to 0 and fails; it then stays at 0, so one
        // arming gives one failure. With 0 from the start the calls are merely counted.
        if (g_processCountdown > 0 && --g_processCountdown == 0) {
            g_processFailed = true;
            fail = true;
        }
    }
    // The decrement stands last so that it runs only for calls coming from the library; moved
    // forward, calls from elsewhere would use up the count.
    if (library && g_libraryCountdown > 0 && fromLibrary(caller) && --g_libraryCountdown == 0)
        fail = true;
    if (fail)
        errno = ENOMEM;
    return fail;
}

void *allocated(void *p, const void *caller)
{
    if (g_processArmed)
        track(p, caller);
    return p;
}

// `library`: whether the call counts among libvekonfs's own (malloc, calloc
// and realloc only).
void *allocate(const void *caller, bool library, size_t size)
{
    return injectFailure(caller, library) ? nullptr : allocated(REAL_MALLOC(size), caller);
}

void *allocateAligned(const void *caller, size_t alignment, size_t size)
{
    return injectFailure(caller, false) ? nullptr : allocated(REAL_MEMALIGN(alignment, size), caller);
}

void release(void *p)
{
    // The entry goes before the block does, because once freed the address may be handed out
    // again.
    untrack(p);
    REAL_FREE(p);
}

void *newBlock(const void *caller, size_t size)
{
    // operator new must return a non-null pointer even for size 0, so one byte is requested.
    if (void *p = allocate(caller, false, size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void *newAligned(const void *caller, size_t size, std::align_val_t alignment)
{
    if (void *p = allocateAligned(caller, static_cast<size_t>(alignment), size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

// Must be expanded in the entry point itself. In a helper it could give an address inside this
// program, and fromLibrary would no longer recognise the library's calls.
#define CALLER __builtin_return_address(0)

extern "C" void *malloc(size_t size) noexcept { return allocate(CALLER, true, size); }

extern "C" void *calloc(size_t count, size_t size) noexcept
{
    return injectFailure(CALLER, true) ? nullptr : allocated(REAL_CALLOC(count, size), CALLER);
}

extern "C" void *realloc(void *block, size_t size) noexcept
{
    // An injected failure leaves the old block valid and tracked, as a real failing realloc does;
    // the caller still has to free it.
    if (injectFailure(CALLER, true))
        return nullptr;
    void *moved = REAL_REALLOC(block, size);
    // A null result for a non-zero size means failure, and the old block lives on. Null for size 0
    // means the block was freed, so its entry must go.
    if (moved || size == 0)
        untrack(block);
    return allocated(moved, CALLER);
}

extern "C" void *reallocarray(void *block, size_t count, size_t size) noexcept
{
    size_t bytes;
    // Checked before injectFailure, so a product that overflows is neither counted nor uses up the
    // armed failure.
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    if (injectFailure(CALLER, false))
        return nullptr;
    void *moved = REAL_REALLOC(block, bytes);
    if (moved || bytes == 0)
        untrack(block);
    return allocated(moved, CALLER);
}

extern "C" void free(void *block) noexcept { release(block); }

extern "C" char *strdup(const char *text) noexcept
{
    const size_t n = strlen(text) + 1;
    // Allocates directly and passes false, so a strdup called by libvekonfs does not step the
    // library's countdown, which covers malloc, calloc and realloc.
    auto *copy = static_cast<char *>(allocate(CALLER, false, n));
    return copy ? static_cast<char *>(memcpy(copy, text, n)) : nullptr;
}

extern "C" char *strndup(const char *text, size_t limit) noexcept
{
    // Reads at most limit bytes, so the text need not be terminated within them; the extra byte
    // allocated below takes the terminator.
    const size_t n = strnlen(text, limit);
    auto *copy = static_cast<char *>(allocate(CALLER, false, n + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

extern "C" int posix_memalign(void **out, size_t alignment, size_t size) noexcept
{
    // Errors are returned, and the caller's pointer is stored on success alone. An alignment of 24
    // is a multiple of 8, but 24 & 23 is 16, so it is refused.
    if (alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *p = allocateAligned(CALLER, alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}

extern "C" void *aligned_alloc(size_t alignment, size_t size) noexcept
{
    return allocateAligned(CALLER, alignment, size);
}

extern "C" void *memalign(size_t alignment, size_t size) noexcept
{
    return allocateAligned(CALLER, alignment, size);
}

// The operators call the allocator helpers rather than malloc, so one new counts as one allocation
// and the recorded site is the code that used new.
void *operator new(size_t size) { return newBlock(CALLER, size); }
void *operator new[](size_t size) { return newBlock(CALLER, size); }
void *operator new(size_t size, const std::nothrow_t &) noexcept
{
    return allocate(CALLER, false, size ? size : 1);
}
void *operator new[](size_t size, const std::nothrow_t &) noexcept
{
    return allocate(CALLER, false, size ? size : 1);
}
void *operator new(size_t size, std::align_val_t alignment) { return newAligned(CALLER, size, alignment); }
void *operator new[](size_t size, std::align_val_t alignment) { return newAligned(CALLER, size, alignment); }
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(CALLER, static_cast<size_t>(alignment), size ? size : 1);
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept
{
    return allocateAligned(CALLER, static_cast<size_t>(alignment), size ? size : 1);
}
// All delete forms can share release, because blocks from the aligned allocator are freed by the
// same function as ordinary ones.
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, size_t) noexcept { release(p); }
void operator delete[](void *p, size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete(void *p, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { release(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { release(p); }

extern "C" VSZHASH *VLIBCSzHashAlloc(int capacity)
{
    if (g_failHash) {
        // Cleared before returning, so a single call fails and the next one is forwarded.
        g_failHash = false;
        errno = ENOMEM;
        return nullptr;
    }
    using Alloc = VSZHASH *(*)(int);
    static const auto real = reinterpret_cast<Alloc>(dlsym(RTLD_NEXT, "VLIBCSzHashAlloc"));
    return real(capacity);
}

namespace vtest {

void failNthAlloc(int n)
{
    forgetAll();
    g_counted = 0;
    g_processFailed = false;
    g_processCountdown = n;
    // Armed last, after the old entries and counters are reset, so the count starts with the
    // caller's next allocation.
    g_processArmed = true;
}

bool allocFailed()
{
    g_processArmed = false;
    g_processCountdown = 0;
    // The flag stays set until the next failNthAlloc, so asking again gives the same answer.
    return g_processFailed;
}

long allocationsCounted() { return g_counted; }

long liveBlocks() { return g_overflow ? -1 : g_live; }

// Call it after allocFailed: while armed, the growing string would be tracked in the very table
// being walked.
std::string liveBlockSites()
{
    std::string out;
    for (size_t i = 0; i < kSlots; ++i) {
        if (!g_blocks[i] || g_blocks[i] == kTombstone)
            continue;
        Dl_info info;
        char text[512];
        // An offset from the library's base stays the same wherever the library is loaded. If
        // dladdr knows no file for the address, the raw address is printed.
        if (dladdr(g_sites[i], &info) && info.dli_fname)
            snprintf(text, sizeof text, "%s+0x%lx; ", info.dli_fname,
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g_sites[i]) -
                                                reinterpret_cast<uintptr_t>(info.dli_fbase)));
        else
            snprintf(text, sizeof text, "%p; ", g_sites[i]);
        out += text;
    }
    return out;
}

void failLibraryMalloc(int n)
{
    // The ranges are looked up once. If the library is not loaded yet they stay empty, no call
    // matches, and the next arming looks again.
    if (!g_text[0].end)
        dl_iterate_phdr(findLibrary, nullptr);
    g_libraryCountdown = n;
}

void failHashAlloc() { g_failHash = true; }

void stopAllocFaults()
{
    g_libraryCountdown = 0;
    g_failHash = false;
    // Called to disarm the process-wide failure; its answer is not needed.
    allocFailed();
}

} // namespace vtest
