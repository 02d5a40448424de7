/*
 * What the Kerberos source units share: the installed keytab and krb5.conf,
 * the programs run on a keytab, the name klist is given for it, the tests
 * of a keytab path before one is run on it, the keytab's lock, and the test
 * of whether a child's exit status can be had at all.
 *
 * Each unit's functions are declared in the header named after it, and the
 * units build on one another in this order: the listing scanner
 * (nfs_keytab_listing) reads klist's output from any stream; the key list
 * (nfs_keytab_info_get) runs klist and scans its listing; the principal
 * (nfs_keytab_principal_get) is that of the first key. The validation
 * (nfs_keytab_validate) and the support test (nfs_is_kerberos_support)
 * stand alone. The krb5.conf writer (nfs_create_krb5conf) writes the
 * template, or sets the realm of an existing file at the place that
 * krb5_conf_realm finds as libkrb5 reads it. The import (nfs_keytab_import)
 * copies the keytab, checks the copy with the validation, the support test
 * and the principal, prepares krb5.conf, and records the principal in the
 * service settings (principal_record.h), where the removal
 * (nfs_keytab_remove) drops it; both hold the keytab's lock.
 */
#ifndef VEKONFS_KERBEROS_INTERNAL_H
#define VEKONFS_KERBEROS_INTERNAL_H

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "text_check.h"

namespace vekonfs::krb {

inline constexpr const char kKlist[] = "/usr/bin/klist";
inline constexpr const char kCopy[] = "/bin/cp";
inline constexpr const char kKeytab[] = "/etc/nfs/krb5.keytab";
inline constexpr const char kKrb5Conf[] = "/etc/nfs/krb5.conf";

/*
 * Put between the options and a keytab path on the command lines of klist
 * and cp, so that a path beginning with "-" can only name a file.
 */
inline constexpr const char kEndOfOptions[] = "--";

/*
 * A keytab path that klist and cp take as one file name: present and without
 * line breaks or other control characters, which klist would print into its
 * listing's header, where they could pass for key lines of their own.
 */
inline bool keytabPathIsUsable(const char *path)
{
    return path && !hasControl(path);
}

/*
 * Whether klist and cp may be run on the path: anything but a regular file
 * found there (a FIFO, whose opening would wait for a writer forever; a
 * socket, a device, a directory) is no keytab and is never handed to them.
 * A path where nothing is found passes: klist itself says it cannot read it.
 */
inline bool keytabMayBeRead(const char *path)
{
    struct stat st;
    return stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

/*
 * The name klist is given for a keytab path: "FILE:" and the absolute path.
 * klist reads a name with a colon as "TYPE:RESIDUAL" unless it begins with
 * "/", so a relative "nas:nfs.keytab" would name a keytab type "nas" to it,
 * and "FILE:y" the file "y", while cp copies the file of that very name.
 */
class KlistName {
public:
    /* False (errno set) when the working directory cannot be told or the name does not fit. */
    bool make(const char *path)
    {
        char cwd[PATH_MAX];
        const bool relative = path[0] != '/';
        if (relative && !getcwd(cwd, sizeof cwd))
            return false;
        const int length = relative ? snprintf(text_, sizeof text_, "FILE:%s/%s", cwd, path)
                                    : snprintf(text_, sizeof text_, "FILE:%s", path);
        if (length < 0 || static_cast<size_t>(length) >= sizeof text_) {
            errno = ENAMETOOLONG;
            return false;
        }
        return true;
    }
    const char *get() const { return text_; }

private:
    char text_[2 * PATH_MAX + 8] = "";
};

/*
 * Whether the exit status of the library's children is lost: a process that
 * ignores SIGCHLD (or sets SA_NOCLDWAIT) has its children reaped by the
 * kernel, and waiting for one then tells nothing of how it ended. Only read,
 * never changed: the disposition belongs to the whole process.
 */
inline bool childStatusIsLost()
{
    struct sigaction action;
    if (sigaction(SIGCHLD, nullptr, &action) != 0)
        return false;
    return (action.sa_flags & SA_NOCLDWAIT) || (!(action.sa_flags & SA_SIGINFO) && action.sa_handler == SIG_IGN);
}

/*
 * The one lock of the installed keytab, its recorded principal and the
 * realm an import writes: "/etc/nfs/krb5.keytab.lock", held by an import
 * from the copy to the realm update and by a removal, so that two of them,
 * in threads or processes, never mix their files. Without a writable
 * directory there is nothing to serialise, and the step fails on its own.
 * False (errno set) when the lock cannot be taken.
 */
inline bool lockKeytab(FileLock &lock)
{
    return lock.acquire(kKeytab) != FileLock::kFailed;
}

} // namespace vekonfs::krb

#endif
