/* Whether the appliance supports Kerberos NFS. */
#define NFS_UNIT "nfs_is_kerberos_support"

#include "nfs_is_kerberos_support.h"

#include "log.h"
#include "no_cancel.h"
#include "vekonfs.h"
#include "vekosdk.h"

using namespace vekonfs::krb;

namespace {
constexpr const char kInfoFile[] = "/etc.defaults/vekoinfo.conf";
constexpr const char kSupportKey[] = "supportNFSKerberos";
} // namespace

bool vekonfs::krb::kerberosIsSupported()
{
    /* Kerberos NFS needs kernel 3.2.30; an older kernel is answered at once. */
    if (VEKOKernelVersionCheck(3, 2, 30) == 0)
        return false;

    /* Only a failing read counts here; an absent key leaves the answer to the feature flag. */
    char value[32] = {0};
    if (VLIBCFileGetKeyValue(kInfoFile, kSupportKey, value, sizeof value, 0) < 0) {
        NFS_LOG("Failed to get key %s from %s", kSupportKey, kInfoFile);
        return false;
    }
    return VLIBCSupportGet(kSupportKey) == 1;
}

extern "C" int VEKONFSSupportKerberos(void)
{
    vekonfs::NoCancel noCancel;
    return kerberosIsSupported() ? 1 : 0;
}
