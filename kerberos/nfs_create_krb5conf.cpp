/* Writes /etc/nfs/krb5.conf from its template, or sets the default realm of the existing file. */
#define NFS_UNIT "nfs_create_krb5conf"

#include "nfs_create_krb5conf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "handles.h"
#include "krb5_conf_realm.h"
#include "log.h"
#include "no_cancel.h"
#include "nfs_kerberos_internal.h"
#include "vekonfs.h"
#include "whole_file.h"

using namespace vekonfs::krb;
using vekonfs::ReplaceFile;

namespace {

/* A krb5.conf larger than this is no configuration the appliance wrote or keeps. */
constexpr off_t kConfMax = 1 << 20;

void writeTemplate(FILE *stream, const char *realm)
{
    fputs("[libdefaults]\n", stream);
    fprintf(stream, "\tdefault_realm = %s\n", realm);
    fputs("\tdns_lookup_realm = true\n", stream);
    fprintf(stream, "\tdns_lookup_kdc = %s\n\n", "true");
    fputs("[realms]\n", stream);
}

/*
 * Reads the whole file into text; false with errno set and the error code
 * recorded: ERR_FILE_OPEN for anything but a regular file of a sensible
 * size, ERR_FILE_READ for a failed read.
 */
bool readAll(int fd, vekonfs::MallocPtr<char> &text, size_t *size)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        NFS_ERR(ERR_FILE_READ);
        return false;
    }
    if (!S_ISREG(st.st_mode) || st.st_size > kConfMax) {
        errno = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        NFS_ERR(ERR_FILE_OPEN);
        return false;
    }
    /* A file that grows while read is refused: someone else writes it. */
    switch (vekonfs::readWholeFile(fd, static_cast<size_t>(st.st_size), vekonfs::Growth::kRefuse, &text, size)) {
    case vekonfs::WholeRead::kRead:
        return true;
    case vekonfs::WholeRead::kNoMemory:
        NFS_ERR(ERR_NO_MEMORY);
        return false;
    case vekonfs::WholeRead::kFailed:
        break;
    }
    NFS_ERR(ERR_FILE_READ);
    return false;
}

} // namespace

bool vekonfs::krb::realmIsWritable(const char *realm)
{
    if (!realm || !*realm)
        return false;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(realm); *c; ++c)
        if (isControl(*c) || *c == ' ' || *c == '{' || *c == '}' || *c == '"' || *c == '\'')
            return false;
    return true;
}

Krb5ConfUpdate::Result Krb5ConfUpdate::edit(const char *realm)
{
    const vekonfs::Descriptor fd(open(kKrb5Conf, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        if (errno != ENOENT) {
            existed_ = true;
            NFS_ERR(ERR_FILE_OPEN);
            return kFailed;
        }
        writeTemplate(file_.stream(), realm);
        return kOk;
    }
    existed_ = true;
    vekonfs::MallocPtr<char> text;
    size_t size = 0;
    if (!readAll(fd.get(), text, &size))
        return kFailed;
    RealmPlace place;
    why_ = findRealmPlace(text.get(), size, strlen(realm), place, &line_);
    if (why_)
        return kRefused;
    FILE *stream = file_.stream();
    fwrite(text.get(), 1, place.from, stream);
    fprintf(stream, "%s%s%s", place.before, realm, place.after);
    fwrite(text.get() + place.to, 1, size - place.to, stream);
    return kOk;
}

Krb5ConfUpdate::Result Krb5ConfUpdate::prepare(const char *realm, bool keepOthers)
{
    existed_ = false;
    why_ = nullptr;
    line_ = 0;
    if (file_.begin(kKrb5Conf, ReplaceFile::Mode::kShared, ReplaceFile::Lock::kTake) != ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_OPEN);
        return kFailed;
    }
    if (!keepOthers) {
        writeTemplate(file_.stream(), realm);
        return kOk;
    }
    const Result result = edit(realm);
    if (result != kOk)
        file_.discard();
    return result;
}

bool Krb5ConfUpdate::commit()
{
    if (file_.commit() != ReplaceFile::kOk) {
        NFS_ERR(ERR_FILE_WRITE);
        return false;
    }
    return true;
}

extern "C" int VEKONFSCreateKrb5Conf(const char *szRealm)
{
    vekonfs::NoCancel noCancel;
    if (!realmIsWritable(szRealm)) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* Written beside the target and renamed over it, so that a failed write
       leaves the previous file (or none) in place. */
    Krb5ConfUpdate conf;
    return conf.prepare(szRealm, false) == Krb5ConfUpdate::kOk && conf.commit() ? 0 : -1;
}
