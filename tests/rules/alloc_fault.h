// Allocation failures on demand, for the tests of the library's out-of-memory paths.
#ifndef VEKONFS_TESTS_RULES_ALLOC_FAULT_H
#define VEKONFS_TESTS_RULES_ALLOC_FAULT_H

namespace vtest {

// Makes the n-th malloc that libvekonfs itself calls, counted from now (1 is
// the next one), fail with ENOMEM. Allocations made inside the C library,
// the loader or the platform libraries are not counted.
void failLibraryMalloc(int n);
// Makes the next VLIBCSzHashAlloc fail with ENOMEM.
void failHashAlloc();
// Ends both, for a test that armed one without reaching it.
void stopAllocFaults();

} // namespace vtest

#endif
