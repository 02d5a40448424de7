#include "file_change.h"

#include <errno.h>
#include <stdio.h>
#include <unistd.h>

#include "parent_directory.h"
#include "vekocore.h"

namespace vekocore {

bool replaceContent(const char *file, const struct stat *old, const std::string &content, bool *openFailed)
{
    std::string name = std::string(file) + ".XXXXXX";
    FILE *stream = VLIBCFileTempFileOpen(name.data());
    *openFailed = !stream;
    if (!stream)
        return false;
    if (old) {
        (void)fchmod(fileno(stream), old->st_mode & 07777);
        if (old->st_uid != geteuid() || old->st_gid != getegid())
            (void)fchown(fileno(stream), old->st_uid, old->st_gid);
    }
    bool ok = content.empty() || fwrite(content.data(), 1, content.size(), stream) == content.size();
    int error = ok ? 0 : (errno ? errno : EIO);
    if (ok && (fflush(stream) != 0 || ferror(stream) || fsync(fileno(stream)) != 0)) {
        ok = false;
        error = errno ? errno : EIO;
    }
    if (fclose(stream) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(name.c_str(), file) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(name.c_str());
        errno = error;
        return false;
    }
    vekonfs::syncParentDirectory(file);
    return true;
}

} // namespace vekocore
