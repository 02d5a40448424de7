/* Writing the NFS service settings of an NFSConf into /etc/nfs/veko_nfs_conf. */
#define NFS_UNIT "nfs_veko_conf_set"

#include <stdio.h>

#include "log.h"
#include "no_cancel.h"
#include "veko_conf_layout.h"
#include "vekonfs.h"

namespace {

using namespace vekonfs::service;

/* Room for any 32-bit value in decimal, sign included, so no number is cut. */
struct NumberText {
    explicit NumberText(int n) { snprintf(text, sizeof text, "%d", n); }
    char text[12];
};

} // namespace

extern "C" int VEKONFSConfSet(const NFSConf *conf)
{
    vekonfs::NoCancel noCancel;
    if (!conf) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    for (const KeyIndex index : kWriteOrder) {
        const ConfKey &k = kConfKeys[index];
        const int field = conf->*k.field;
        const NumberText number(field);
        const char *value = k.form == Form::YesOn     ? (field ? "yes" : "no")
                            : k.form == Form::ZeroOff ? (field ? "1" : "0")
                                                      : number.text;
        if (VLIBCFileSetKeyValue(kConfFile, k.key, value, 0) < 0) {
            NFS_LOG("VLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kConfFile, k.key,
                    VLIBCErrGet());
            return -1;
        }
    }
    return 0;
}
