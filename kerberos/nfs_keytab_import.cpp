/*
 * Installs a keytab: checks it, copies it to /etc/nfs/krb5.keytab, records
 * its principal and makes the principal's realm the default realm of
 * /etc/nfs/krb5.conf.
 */
#define NFS_UNIT "nfs_keytab_import"
#include "log.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nfs_kerberos_internal.h"

using namespace vekonfs::krb;

namespace {

constexpr int kRealmSize = 256;
constexpr mode_t kKeytabMode = 0700;

struct Descriptor {
    int fd;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

/*
 * The realm is what follows the principal's first at sign, with at least
 * one character before it. False when there is none, when it or the
 * principal does not fit its buffer, or when it may not be written into
 * krb5.conf.
 */
bool RealmOf(const char *principal, char (&realm)[kRealmSize])
{
    // A principal that fills its whole field may have been cut: neither it
    // nor its realm can be taken for the keytab's own.
    if (strlen(principal) >= NFS_PRINCIPAL_SIZE - 1)
        return false;
    const char *at = strchr(principal, '@');
    if (!at || at == principal || at[1] == '\0')
        return false;
    const char *text = at + 1;
    if (strlen(text) >= sizeof realm || !RealmIsWritable(text))
        return false;
    memcpy(realm, text, strlen(text) + 1);
    return true;
}

/*
 * cp keeps the mode of a file it copies over, so the target is made to exist
 * as a regular file of mode 0700 before the copy: the keys are never readable
 * by group or others. A symbolic link is not followed; it and any other
 * non-regular file are refused. `created` tells whether the file was made
 * here; a file made here is removed again when it cannot be prepared.
 */
bool PrepareKeytabTarget(bool &created)
{
    Descriptor target(open(kKeytab, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeytabMode));
    created = target.fd >= 0;
    if (target.fd < 0 && errno == EEXIST)
        target.fd = open(kKeytab, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (target.fd < 0)
        return false;
    struct stat st;
    bool ready = fstat(target.fd, &st) == 0;
    if (ready && !S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ready = false;
    }
    // Also for a file just made: the umask may have taken bits that the owner needs.
    ready = ready && fchmod(target.fd, kKeytabMode) == 0;
    if (!ready && created) {
        int saved = errno;
        unlink(kKeytab);
        created = false;
        errno = saved;
    }
    return ready;
}

} // namespace

extern "C" int VEKONFSKeytabImport(const char *path)
{
    char principal[NFS_PRINCIPAL_SIZE] = {0};
    char realm[kRealmSize] = {0};
    if (!KeytabPathIsUsable(path)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    // The keytab is validated before support is tested: an unusable keytab is -2 everywhere.
    if (VEKONFSKeytabValidate(path) < 0)
        return -2;
    if (!VEKONFSSupportKerberos()) {
        NFS_ERR(ERR_UNSUPPORTED);
        return -1;
    }
    if (VEKONFSKeytabPrincipalGet(path, principal, sizeof principal) < 0) {
        NFS_LOG("VEKONFSKeytabPrincipalGet error when import kerberos keytab [%s]", path);
        return -2;
    }
    if (!RealmOf(principal, realm)) {
        NFS_LOG("Failed when get Realm info from import kerberos keytab [%s]", principal);
        return -2;
    }

    bool created = false;
    if (!PrepareKeytabTarget(created)) {
        NFS_LOG("Failed to prepare %s with mode 0700, errno=%s", kKeytab, strerror(errno));
        return -1;
    }
    if (VLIBCExec(kCopy, "-f", kEndOfOptions, path, kKeytab) < 0) {
        NFS_LOG("Failed when copy kerberos keytab from [%s] to [%s]", path, kKeytab);
        // Where no keytab was installed before, none is left behind, not even an empty one.
        if (created)
            unlink(kKeytab);
        return -1;
    }
    if (chmod(kKeytab, kKeytabMode) != 0)
        NFS_LOG("chmod fail path=[%s], errno=%m", kKeytab);

    if (VLIBCFileSetKeyValue(kServiceConf, kPrincipalKey, principal, 0) < 0) {
        NFS_LOG("VLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kServiceConf, kPrincipalKey,
                VLIBCErrGet());
        return -1;
    }

    if (VLIBCFileExist(kKrb5Conf)) {
        if (VLIBCFileSetSectionValue(kKrb5Conf, "libdefaults", "default_realm", realm) < 0) {
            NFS_LOG("VLIBCFileSetSectionValue fail szFile=[%s], szKey=[%s], szValue=[%s], vekoerr=[0x%04X]", kKrb5Conf,
                    "default_realm", realm, VLIBCErrGet());
            return -1;
        }
    } else if (VEKONFSCreateKrb5Conf(realm) < 0) {
        NFS_LOG("VEKONFSCreateKrb5Conf fail szRealm=[%s]", realm);
        return -1;
    }
    return 0;
}
