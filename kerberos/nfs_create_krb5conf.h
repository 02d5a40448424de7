/* Writing /etc/nfs/krb5.conf: its template, the default realm of an existing file, the test of a realm. */
#ifndef VEKONFS_KERBEROS_NFS_CREATE_KRB5CONF_H
#define VEKONFS_KERBEROS_NFS_CREATE_KRB5CONF_H

#include "replace_file.h"

namespace vekonfs::krb {

/*
 * A realm may go into krb5.conf only when libkrb5's configuration reader
 * gives it back as it was written: not empty (no default realm at all), no
 * blank, line break or other control character (which would cut it or add
 * lines of its own), no brace (which opens or closes a group of settings)
 * and no quote (which opens a quoted text). A null realm does not pass.
 */
bool realmIsWritable(const char *realm);

/*
 * A new krb5.conf with a default realm, prepared whole in a temporary file
 * beside it under the file's lock, and renamed over it by commit(); until
 * then (and when the object goes without it) the file stays as it was.
 */
class Krb5ConfUpdate {
public:
    enum Result {
        kOk,
        kRefused, /* libkrb5 would not read the realm from the file: why() and line() tell */
        kFailed,  /* ERR_FILE_OPEN (making or locking the new file, opening the old one),
                     ERR_FILE_READ or ERR_NO_MEMORY (reading the old one) set */
    };

    /*
     * Prepares the template with the realm, one that realmIsWritable()
     * passes; or, with keepOthers and an existing file, that file with the
     * realm at the place where libkrb5 reads it (krb5_conf_realm.h) and
     * every other byte kept.
     */
    Result prepare(const char *realm, bool keepOthers);
    /* Whether prepare() found a file to keep. */
    bool existed() const { return existed_; }
    const char *why() const { return why_; }
    int line() const { return line_; }
    /* Renames the new file into place; false with ERR_FILE_WRITE set. */
    bool commit();

private:
    Result edit(const char *realm);

    ReplaceFile file_;
    bool existed_ = false;
    const char *why_ = nullptr;
    int line_ = 0;
};

} // namespace vekonfs::krb

#endif
