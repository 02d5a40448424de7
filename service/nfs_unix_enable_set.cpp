/* Setting the UNIX-privilege switch of the running kernel NFS server. */
#define NFS_UNIT "nfs_unix_enable_set"

#include <errno.h>
#include <stdio.h>

#include "control_file.h"
#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"

namespace {

constexpr const char kUnixPrivilegeFile[] = "/proc/fs/nfsd/unix_privilege_enable";

} // namespace

extern "C" int VEKONFSUNIXPriEnableSet(int value)
{
    vekonfs::NoCancel noCancel;
    if (!VLIBCFileExist(kUnixPrivilegeFile)) {
        NFS_ERR(ERR_FILE_OPEN);
        NFS_LOG("File %s not exsit", kUnixPrivilegeFile);
        return -1;
    }

    /* The kernel takes one character: the first of the value's decimal text. */
    char number[12];
    snprintf(number, sizeof number, "%d", value);
    const char text[2] = {number[0], '\0'};

    switch (vekonfs::writeControlFile(kUnixPrivilegeFile, text)) {
    case vekonfs::ControlWrite::kWritten:
        return 0;
    case vekonfs::ControlWrite::kOpenFailed:
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    case vekonfs::ControlWrite::kShortWrite: {
        const int err = errno; /* setting the error code may change errno */
        NFS_ERR(ERR_FILE_WRITE);
        errno = err;
        NFS_LOG("Setting unix_privilege_enable failed: errno %d (%m)", err);
        return -1;
    }
    }
    return -1;
}
