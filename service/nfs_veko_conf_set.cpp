/* Writing the NFS service settings of an NFSConf into /etc/nfs/veko_nfs_conf. */
#define NFS_UNIT "nfs_veko_conf_set"

#include <stdio.h>

#include "log.h"
#include "vekonfs.h"

namespace {

constexpr const char kConfFile[] = "/etc/nfs/veko_nfs_conf";

/* Room for any 32-bit value in decimal, sign included, so no number is cut. */
struct NumberText {
    explicit NumberText(int n) { snprintf(text, sizeof text, "%d", n); }
    char text[12];
};

} // namespace

extern "C" int VEKONFSConfSet(const NFSConf *conf)
{
    if (!conf) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    const NumberText writeSize(conf->udpWriteSize), readSize(conf->udpReadSize);
    const NumberText statdPort(conf->statdPort), nlmPort(conf->nlmPort);
    /* One key per call, in this order; the principal belongs to keytab installation. */
    const struct {
        const char *key;
        const char *value;
    } items[] = {
        {"udp_write_size", writeSize.text},
        {"udp_read_size", readSize.text},
        {"statd_port", statdPort.text},
        {"nlm_port", nlmPort.text},
        {"nfsv4_enable", conf->nfsv4Enable ? "yes" : "no"},
        {"nfs_unix_pri_enable", conf->unixPriEnable ? "1" : "0"},
        {"nfs_custom_port_enable", conf->customPortEnable ? "yes" : "no"},
    };

    for (const auto &item : items) {
        if (VLIBCFileSetKeyValue(kConfFile, item.key, item.value, 0) < 0) {
            NFS_LOG("VLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kConfFile, item.key,
                    VLIBCErrGet());
            return -1;
        }
    }
    return 0;
}
