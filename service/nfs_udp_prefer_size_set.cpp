/* Setting the preferred UDP packet sizes of the running kernel NFS server. */
#define NFS_UNIT "nfs_udp_prefer_size_set"

#include <errno.h>
#include <stdio.h>

#include "control_file.h"
#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"

namespace {

constexpr const char kPacketSizeFile[] = "/proc/fs/nfsd/udppacketsize";
constexpr int kMinSize = 4096;
constexpr int kMaxSize = 32768;

bool inRange(int size) { return size >= kMinSize && size <= kMaxSize; }

} // namespace

extern "C" int VEKONFSUDPPrefSizeSet(int firstSize, int secondSize)
{
    vekonfs::NoCancel noCancel;
    if (!inRange(firstSize)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    if (!inRange(secondSize)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    char first[8], second[8], text[64];
    snprintf(first, sizeof first, "%d", firstSize);
    snprintf(second, sizeof second, "%d", secondSize);
    snprintf(text, sizeof text, "%s %s", first, second);

    /* Missing while the kernel server is not loaded: a case of its own, not an error. */
    if (!VLIBCFileExist(kPacketSizeFile))
        return -2;

    switch (vekonfs::writeControlFile(kPacketSizeFile, text)) {
    case vekonfs::ControlWrite::kWritten:
        return 0;
    case vekonfs::ControlWrite::kOpenFailed:
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    case vekonfs::ControlWrite::kShortWrite:
        NFS_LOG("Setting upd prefer packet failed: errno %d (%m)", errno);
        return -1;
    }
    return -1;
}
