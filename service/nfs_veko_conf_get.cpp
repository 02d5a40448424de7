/* Reading the NFS service settings from /etc/nfs/veko_nfs_conf into an NFSConf. */
#define NFS_UNIT "nfs_veko_conf_get"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "log.h"
#include "vekonfs.h"

namespace {

constexpr const char kConfFile[] = "/etc/nfs/veko_nfs_conf";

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

enum class Form {
    Number,   /* base-10 integer, 0 when absent */
    YesOn,    /* 1 only for exactly "yes", 0 when absent */
    ZeroOff,  /* 0 only for exactly "0", 1 when absent */
};

struct OptionalKey {
    const char *key;
    int NFSConf::*field;
    Form form;
};

/* The keys after the principal, in reading order. */
constexpr OptionalKey kOptionalKeys[] = {
    {"nfsv4_enable", &NFSConf::nfsv4Enable, Form::YesOn},
    {"nfs_unix_pri_enable", &NFSConf::unixPriEnable, Form::ZeroOff},
    {"nfs_custom_port_enable", &NFSConf::customPortEnable, Form::YesOn},
    {"statd_port", &NFSConf::statdPort, Form::Number},
    {"nlm_port", &NFSConf::nlmPort, Form::Number},
};

int optionalValue(Form form, bool found, const char *text)
{
    switch (form) {
    case Form::YesOn:
        return found && strcmp(text, "yes") == 0 ? 1 : 0;
    case Form::ZeroOff:
        return found && strcmp(text, "0") == 0 ? 0 : 1;
    case Form::Number:
        break;
    }
    return found ? toNumber(text) : 0;
}

} // namespace

extern "C" int VEKONFSConfGet(NFSConf *conf)
{
    ValueBuffer value = {0};
    if (!conf) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    if (readKey("udp_read_size", value, true) < 0)
        return -1;
    conf->udpReadSize = toNumber(value);
    if (readKey("udp_write_size", value, true) < 0)
        return -1;
    conf->udpWriteSize = toNumber(value);

    /* An absent principal leaves the cleared buffer, so an empty text. */
    if (readKey("kerberos_principal", value, false) < 0)
        return -1;
    memcpy(conf->kerberosPrincipal, value, sizeof conf->kerberosPrincipal);
    conf->kerberosPrincipal[sizeof conf->kerberosPrincipal - 1] = '\0';

    /* Absent keys take their defaults; a read error fails like any other key's. */
    for (const OptionalKey &k : kOptionalKeys) {
        int rc = readKey(k.key, value, false);
        if (rc < 0)
            return -1;
        conf->*k.field = optionalValue(k.form, rc > 0, value);
    }
    return 0;
}
