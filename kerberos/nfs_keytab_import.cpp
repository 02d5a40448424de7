/*
 * Installs a keytab: copies it once into a new file beside
 * /etc/nfs/krb5.keytab, checks that copy, renames it into place, records its
 * principal and makes the principal's realm the default realm of
 * /etc/nfs/krb5.conf, all under the keytab's lock.
 */
#define NFS_UNIT "nfs_keytab_import"

#include <errno.h>
#include <fcntl.h>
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
using vekonfs::ReplaceFile;

namespace {

constexpr int kRealmSize = 256;
constexpr mode_t kKeytabMode = 0700;

/*
 * Undoes klist's escapes in the realm text: "\n", "\t", "\b" and "\0" stand
 * for those bytes, a backslash before any other character for that
 * character. False when the realm ends in a lone backslash, holds a zero
 * byte or does not fit.
 */
bool unescapeRealm(const char *text, char (&realm)[kRealmSize])
{
    size_t length = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (c == '\\') {
            c = *++p;
            if (c == '\0' || c == '0')
                return false;
            c = c == 'n' ? '\n' : c == 't' ? '\t' : c == 'b' ? '\b' : c;
        }
        if (length + 1 >= sizeof realm)
            return false;
        realm[length++] = c;
    }
    realm[length] = '\0';
    return true;
}

/*
 * The realm is what follows the last at sign of klist's display of the
 * principal that no backslash escapes (an enterprise name such as
 * "user\@corp.com@EXAMPLE.COM" has its own at sign escaped), with at least
 * one character before it, and with the escapes undone. False when there is
 * none, when the principal may have been cut to its field, or when the
 * realm does not fit its buffer or may not be written into krb5.conf as it
 * is.
 */
bool realmOf(const char *principal, char (&realm)[kRealmSize])
{
    /* A principal that fills its whole field may have been cut: neither it
       nor its realm can be taken for the keytab's own. */
    if (strlen(principal) >= NFS_PRINCIPAL_SIZE - 1)
        return false;
    const char *at = nullptr;
    for (const char *p = principal; *p; ++p) {
        if (*p == '\\' && p[1])
            ++p;
        else if (*p == '@')
            at = p;
    }
    if (!at || at == principal || at[1] == '\0')
        return false;
    return unescapeRealm(at + 1, realm) && realmIsWritable(realm);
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

/* Whether the caller's file can be opened for reading at all. */
bool sourceIsReadable(const char *path)
{
    const vekonfs::Descriptor fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return static_cast<bool>(fd);
}

/*
 * Copies the caller's file, once, into a new file beside the installed
 * keytab, made with mode 0700 before cp writes into it (cp keeps the mode of
 * a file it copies over, so the keys are never readable by group or
 * others). Everything after looks at this copy only, which nobody but the
 * library can change: what is checked is what gets installed. 0, -2 when
 * the caller's file cannot be read (no log line: klist could not have
 * listed it either), -1 (logged) on any other failure.
 */
int copyKeytab(const char *path, ReplaceFile &copy)
{
    if (!keytabPlaceIsUsable() ||
        copy.begin(kKeytab, ReplaceFile::Mode::kOwnerOnly, ReplaceFile::Lock::kNone) != ReplaceFile::kOk) {
        NFS_LOG("Failed to prepare %s with mode 0700, errno=%s", kKeytab, strerror(errno));
        return -1;
    }
    if (VLIBCExec(kCopy, "-f", kEndOfOptions, path, copy.name()) < 0) {
        if (!sourceIsReadable(path))
            return -2;
        NFS_LOG("Failed when copy kerberos keytab from [%s] to [%s]", path, kKeytab);
        return -1;
    }
    /* Also set after the copy: a cp that made the file anew gave it a mode of its own. */
    if (chmod(copy.name(), kKeytabMode) != 0)
        NFS_LOG("chmod fail path=[%s], errno=%m", kKeytab);
    return 0;
}

/* Logs a krb5.conf that could not be prepared or renamed into place. */
void logKrb5ConfFailure(const Krb5ConfUpdate &conf, const char *realm)
{
    if (conf.existed())
        NFS_LOG("VLIBCFileSetSectionValue fail szFile=[%s], szKey=[%s], szValue=[%s], vekoerr=[0x%04X]", kKrb5Conf,
                "default_realm", realm, VLIBCErrGet());
    else
        NFS_LOG("VEKONFSCreateKrb5Conf fail szRealm=[%s]", realm);
}

/* Prepares krb5.conf with the realm, before anything is installed; false (logged) when it cannot be. */
bool prepareKrb5Conf(Krb5ConfUpdate &conf, const char *realm)
{
    switch (conf.prepare(realm, true)) {
    case Krb5ConfUpdate::kOk:
        return true;
    case Krb5ConfUpdate::kRefused:
        NFS_LOG("Cannot set default_realm of %s so that Kerberos reads it: %s (line %d)", kKrb5Conf, conf.why(),
                conf.line());
        return false;
    case Krb5ConfUpdate::kFailed:
        break;
    }
    logKrb5ConfFailure(conf, realm);
    return false;
}

/* The checks of the copy, in their order: 0, -1 or -2, logged where it says why. */
int checkCopy(const char *path, const char *copy, char (&principal)[NFS_PRINCIPAL_SIZE], char (&realm)[kRealmSize])
{
    /* The keytab is validated before support is tested: an unusable keytab is -2 everywhere. */
    if (!keytabIsValid(copy))
        return -2;
    if (!kerberosIsSupported()) {
        NFS_ERR(ERR_UNSUPPORTED);
        return -1;
    }
    if (!keytabPrincipalGet(copy, principal, sizeof principal)) {
        NFS_LOG("VEKONFSKeytabPrincipalGet error when import kerberos keytab [%s]", path);
        return -2;
    }
    if (!realmOf(principal, realm)) {
        NFS_LOG("Failed when get Realm info from import kerberos keytab [%s]", principal);
        return -2;
    }
    /* The settings file holds no control byte (klist prints all but four of them as they are). */
    if (vekonfs::hasControl(principal)) {
        NFS_LOG("Failed to record the principal of kerberos keytab [%s]: it holds a control character", path);
        return -2;
    }
    return 0;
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
    /* Whether the copy was made and the keytab is listable are the exit statuses of cp and klist. */
    if (childStatusIsLost()) {
        NFS_LOG("Cannot import kerberos keytab [%s]: SIGCHLD is ignored, so the exit status of %s and %s is lost",
                path, kCopy, kKlist);
        return -1;
    }

    vekonfs::FileLock lock;
    if (!lockKeytab(lock)) {
        NFS_LOG("Failed to lock %s, errno=%s", kKeytab, strerror(errno));
        return -1;
    }
    /* Anything but a regular file (a FIFO would block the copy forever) is no keytab. */
    if (!keytabMayBeRead(path))
        return -2;
    ReplaceFile copy;
    Krb5ConfUpdate conf;
    int checked = copyKeytab(path, copy);
    if (checked == 0)
        checked = checkCopy(path, copy.name(), principal, realm);
    if (checked != 0)
        return checked;
    if (!prepareKrb5Conf(conf, realm))
        return -1;

    if (copy.commit() != ReplaceFile::kOk) {
        NFS_LOG("Failed when copy kerberos keytab from [%s] to [%s]", path, kKeytab);
        return -1;
    }
    if (VLIBCFileSetKeyValue(kServiceConf, kPrincipalKey, principal, 0) < 0) {
        NFS_LOG("VLIBCFileSetKeyValue fail szFile=[%s], szKey=[%s], vekoerr=[0x%04X]", kServiceConf, kPrincipalKey,
                VLIBCErrGet());
        return -1;
    }
    if (!conf.commit()) {
        logKrb5ConfFailure(conf, realm);
        return -1;
    }
    return 0;
}
