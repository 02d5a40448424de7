// Temporary: rough versions until the real units land.
#include "vekosdk.h"
extern "C" {
int VEKOShareNamePathGet(const char *, char *, int, char *, int) { return -1; }
// Clears the result despite failing, so the caller is not left with an uninitialised pointer.
int VEKOShareGet(const char *, VEKOSHARE **share) { if (share) *share = nullptr; return -1; }
int VLIBShareIsReadOnlyGet(const VEKOSHARE *, int *ro) { if (ro) *ro = 0; return -1; }
void VEKOShareFree(VEKOSHARE *) {}
int VLIBUserEnum(VSZLIST **, int, int) { return -1; }
// Every version asked for counts as reached.
int VEKOKernelVersionCheck(int, int, int) { return 1; }
}
