// Allocation failures on demand: the n-th malloc or calloc of the process,
// counted from the arming, fails with ENOMEM. Arm it just around the call
// under test.
#ifndef VEKONFS_TESTS_PLATFORM_FAIL_ALLOC_H
#define VEKONFS_TESTS_PLATFORM_FAIL_ALLOC_H

namespace vtest {

void failNthAlloc(int n);
// Disarms; true when the armed failure happened.
bool allocFailed();

} // namespace vtest

#endif
