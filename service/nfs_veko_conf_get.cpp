/* Reading the NFS service settings from /etc/nfs/veko_nfs_conf into an NFSConf. */
#define NFS_UNIT "nfs_veko_conf_get"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "no_cancel.h"
#include "veko_conf_layout.h"
#include "vekonfs.h"

namespace {

using namespace vekonfs::service;

using ValueBuffer = char[NFS_CONF_VALUE_SIZE];

/*
 * Reads one key into the buffer, which is cleared first so that nothing of
 * an earlier value is left. Gives > 0 when found and 0 when absent. A read
 * error, and an absent key that must be there, is logged and gives -1.
 */
int readKey(const char *key, ValueBuffer &value, bool required)
{
    memset(value, 0, sizeof value);
    int rc = VLIBCFileGetKeyValue(kConfFile, key, value, sizeof value, 0);
    if (rc < 0 || (required && rc == 0)) {
        NFS_LOG("VLIBCFileGetKeyValue failed, szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kConfFile, key,
                VLIBCErrGet());
        return -1;
    }
    return rc;
}

/* Base-10 text as strtol reads it, held within the 32-bit range. */
int toNumber(const char *text)
{
    long n = strtol(text, nullptr, 10);
    if (n > INT_MAX)
        return INT_MAX;
    if (n < INT_MIN)
        return INT_MIN;
    return static_cast<int>(n);
}

int fieldValue(Form form, bool found, const char *text)
{
    switch (form) {
    case Form::YesOn:
        return found && strcmp(text, "yes") == 0 ? 1 : 0;
    case Form::ZeroOff:
        return found && strcmp(text, "0") == 0 ? 0 : 1;
    case Form::Number:
    case Form::Text:
        break;
    }
    return found ? toNumber(text) : 0;
}

} // namespace

extern "C" int VEKONFSConfGet(NFSConf *conf)
{
    vekonfs::NoCancel noCancel;
    ValueBuffer value = {0};
    if (!conf) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    for (const ConfKey &k : kConfKeys) {
        /* Absent keys take their defaults; a read error fails like any other key's. */
        const int rc = readKey(k.key, value, k.required);
        if (rc < 0)
            return -1;
        if (k.form == Form::Text) {
            /* An absent principal leaves the cleared buffer, so an empty text. */
            memcpy(conf->kerberosPrincipal, value, sizeof conf->kerberosPrincipal);
            conf->kerberosPrincipal[sizeof conf->kerberosPrincipal - 1] = '\0';
        } else {
            conf->*k.field = fieldValue(k.form, rc > 0, value);
        }
    }
    return 0;
}
