/*
 * Installs a keytab: checks it, copies it to /etc/nfs/krb5.keytab, records
 * its principal and makes the principal's realm the default realm of
 * /etc/nfs/krb5.conf.
 */
#define NFS_UNIT "nfs_keytab_import"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "log.h"
#include "no_cancel.h"
#include "nfs_create_krb5conf.h"
#include "nfs_is_kerberos_support.h"
#include "nfs_kerberos_internal.h"
#include "nfs_keytab_principal_get.h"
#include "nfs_keytab_validate.h"
#include "principal_record.h"
#include "replace_file.h"
#include "vekonfs.h"

using namespace vekonfs::krb;

namespace {

constexpr int kRealmSize = 256;
constexpr mode_t kKeytabMode = 0700;

/*
 * The realm is what follows the principal's first at sign, with at least
 * one character before it. False when there is none, when it or the
 * principal does not fit its buffer, or when it may not be written into
 * krb5.conf.
 */
bool realmOf(const char *principal, char (&realm)[kRealmSize])
{
    /* A principal that fills its whole field may have been cut: neither it
       nor its realm can be taken for the keytab's own. */
    if (strlen(principal) >= NFS_PRINCIPAL_SIZE - 1)
        return false;
    const char *at = strchr(principal, '@');
    if (!at || at == principal || at[1] == '\0')
        return false;
    const char *text = at + 1;
    if (strlen(text) >= sizeof realm || !realmIsWritable(text))
        return false;
    memcpy(realm, text, strlen(text) + 1);
    return true;
}

/*
 * The installed keytab is replaced only by a regular file: a symbolic link
 * or anything else in its place is refused, so that a link is neither
 * followed nor silently replaced.
 */
bool keytabPlaceIsUsable()
{
    struct stat st;
    if (lstat(kKeytab, &st) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return true;
    errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return false;
}

/*
 * Copies the keytab into a temporary file beside the installed one, made
 * with mode 0700 before cp writes into it (cp keeps the mode of a file it
 * copies over, so the keys are never readable by group or others), flushes
 * it to disk and renames it over the installed keytab. A copy that fails
 * half-way (a full disk) removes the temporary file and leaves the installed
 * keytab, or its absence, as it was. False (logged) on failure.
 */
bool installKeytab(const char *path)
{
    vekonfs::ReplaceFile copy;
    if (!keytabPlaceIsUsable() ||
        copy.begin(kKeytab, vekonfs::ReplaceFile::Mode::kOwnerOnly, vekonfs::ReplaceFile::Lock::kNone) !=
            vekonfs::ReplaceFile::kOk) {
        NFS_LOG("Failed to prepare %s with mode 0700, errno=%s", kKeytab, strerror(errno));
        return false;
    }
    if (VLIBCExec(kCopy, "-f", kEndOfOptions, path, copy.name()) < 0) {
        NFS_LOG("Failed when copy kerberos keytab from [%s] to [%s]", path, kKeytab);
        return false;
    }
    /* Also set after the copy: a cp that made the file anew gave it a mode of its own. */
    if (chmod(copy.name(), kKeytabMode) != 0)
        NFS_LOG("chmod fail path=[%s], errno=%m", kKeytab);
    if (copy.commit() != vekonfs::ReplaceFile::kOk) {
        NFS_LOG("Failed when copy kerberos keytab from [%s] to [%s]", path, kKeytab);
        return false;
    }
    return true;
}

} // namespace

extern "C" int VEKONFSKeytabImport(const char *path)
{
    vekonfs::NoCancel noCancel;
    char principal[NFS_PRINCIPAL_SIZE] = {0};
    char realm[kRealmSize] = {0};
    if (!keytabPathIsUsable(path)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }

    /* The keytab is validated before support is tested: an unusable keytab is -2 everywhere. */
    if (!keytabIsValid(path))
        return -2;
    if (!kerberosIsSupported()) {
        NFS_ERR(ERR_UNSUPPORTED);
        return -1;
    }
    if (!keytabPrincipalGet(path, principal, sizeof principal)) {
        NFS_LOG("VEKONFSKeytabPrincipalGet error when import kerberos keytab [%s]", path);
        return -2;
    }
    if (!realmOf(principal, realm)) {
        NFS_LOG("Failed when get Realm info from import kerberos keytab [%s]", principal);
        return -2;
    }

    if (!installKeytab(path))
        return -1;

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
    } else if (!createKrb5Conf(realm)) {
        NFS_LOG("VEKONFSCreateKrb5Conf fail szRealm=[%s]", realm);
        return -1;
    }
    return 0;
}
