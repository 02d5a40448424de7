// The running kernel's version, from the leading numbers of
// /proc/sys/kernel/osrelease ("6.1.0-18-amd64", "3.2.30", "3.2").
#include <ctype.h>
#include <stdio.h>

#include "open_regular.h"
#include "vekosdk.h"

#define NFS_UNIT "kernel"
#include "log.h"

extern "C" int VEKOKernelVersionCheck(int major, int minor, int patch)
{
    char release[128] = "";
    FILE *stream = vekonfs::fopenRegular("/proc/sys/kernel/osrelease");
    if (!stream) {
        NFS_ERR(ERR_FILE_OPEN);
        return 0;
    }
    bool read = fgets(release, sizeof release, stream) != nullptr;
    fclose(stream);
    if (!read || !isdigit(static_cast<unsigned char>(release[0]))) {
        NFS_ERR(ERR_FILE_READ);
        return 0;
    }
    // Up to three dot-separated numbers; missing ones count as 0.
    long have[3] = {0, 0, 0};
    const char *p = release;
    for (int i = 0; i < 3 && isdigit(static_cast<unsigned char>(*p)); ++i) {
        for (; isdigit(static_cast<unsigned char>(*p)); ++p)
            if (have[i] < 1000000) // a huge number still compares as larger
                have[i] = have[i] * 10 + (*p - '0');
        if (*p != '.')
            break;
        ++p;
    }
    const long want[3] = {major, minor, patch};
    for (int i = 0; i < 3; ++i)
        if (have[i] != want[i])
            return have[i] > want[i];
    return 1;
}
