// Allocation failures on demand, for the tests of out-of-memory paths.
//
// The test program that links alloc_fault.cpp replaces every allocating entry
// point of the C library and the C++ runtime: malloc, calloc, realloc,
// reallocarray, strdup, strndup, posix_memalign, aligned_alloc, memalign and
// every form of operator new (and free and operator delete to match). The C
// library, the loader and the platform libraries bind to these as well, so
// strdup, getline, fopen, dlopen and std::string all allocate through them.
// A failed allocation sets errno to ENOMEM; operator new then throws
// std::bad_alloc, its nothrow forms give null. The counters are meant for a
// single-threaded test program.
#ifndef VEKONFS_TESTS_SUPPORT_ALLOC_FAULT_H
#define VEKONFS_TESTS_SUPPORT_ALLOC_FAULT_H

#include <string>

namespace vtest {

// ---- Every allocation of the process ---------------------------------

// Counts every allocation of the process from now on and makes the n-th (1 is
// the next one) fail; with n = 0 it only counts. Blocks allocated from now on
// are tracked until they are freed (liveBlocks).
void failNthAlloc(int n);
// Stops counting and failing; true when the armed failure happened. Blocks
// allocated while armed stay tracked.
bool allocFailed();
// Allocations counted since the last failNthAlloc.
long allocationsCounted();
// Blocks allocated while armed (since the last failNthAlloc) and not freed
// since; -1 when there were more than the tracker holds.
long liveBlocks();
// Where those blocks were allocated ("library+offset; ..."), for a report.
std::string liveBlockSites();

// ---- Allocations of libvekonfs itself --------------------------------

// Makes the n-th malloc, calloc or realloc that libvekonfs itself calls,
// counted from now (1 is the next one), fail with ENOMEM. Allocations made
// inside the C library, the C++ runtime, the loader or the platform
// libraries are not counted.
void failLibraryMalloc(int n);
// Makes the next VLIBCSzHashAlloc fail with ENOMEM.
void failHashAlloc();
// Ends every armed failure, for a test that armed one without reaching it.
void stopAllocFaults();

} // namespace vtest

#endif
