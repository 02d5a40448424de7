/*
 * The appliance's SDK (libvekosdk.so.6: shares, users, kernel version),
 * storage library (libvekostoragecore.so.6: external disks) and hardware
 * library (libhwcontrol.so: model features).
 */
#ifndef VEKOSDK_H
#define VEKOSDK_H

#include "vekocore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VEKOSHARE VEKOSHARE;

/* libvekosdk.so.6 */
VLIBC_API int VEKOShareNamePathGet(const char *path, char *name, int nameSize, char *sharePath,
                                   int sharePathSize);
VLIBC_API int VEKOShareGet(const char *name, VEKOSHARE **share);
VLIBC_API int VLIBShareIsReadOnlyGet(const VEKOSHARE *share, int *readOnly);
VLIBC_API void VEKOShareFree(VEKOSHARE *share);
VLIBC_API int VLIBUserEnum(VSZLIST **list, int userClass, int flags);
VLIBC_API int VEKOKernelVersionCheck(int major, int minor, int patch);

/* libvekostoragecore.so.6 */
VLIBC_API int VLIBExtDevGuidPartNumGet(const char *path, char *guid, int guidSize, int *partNum);

/* libhwcontrol.so */
VLIBC_API int SupportEBox(void);

#ifdef __cplusplus
}
#endif

#endif /* VEKOSDK_H */
