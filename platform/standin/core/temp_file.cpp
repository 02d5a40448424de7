// Files: existence test and exclusively created temporary files.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vekocore.h"

#define NFS_UNIT "temp_file"
#include "log.h"

extern "C" {

int VLIBCFileExist(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0;
}

FILE *VLIBCFileTempFileOpen(char *nameTemplate)
{
    size_t n = nameTemplate ? strlen(nameTemplate) : 0;
    if (n < 6 || strcmp(nameTemplate + n - 6, "XXXXXX") != 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        errno = EINVAL;
        return nullptr;
    }
    // mkostemp creates the file with O_CREAT | O_EXCL: a planted link or file
    // under the chosen name makes it pick another name, never follow it.
    int fd = mkostemp(nameTemplate, O_CLOEXEC);
    if (fd < 0) {
        NFS_ERR(ERR_FILE_OPEN);
        return nullptr;
    }
    // The files made here become configuration files that everyone may read.
    FILE *stream = fchmod(fd, 0644) == 0 ? fdopen(fd, "w") : nullptr;
    if (!stream) {
        int saved = errno;
        close(fd);
        unlink(nameTemplate);
        errno = saved;
        NFS_ERR(ERR_FILE_OPEN);
    }
    return stream;
}

} // extern "C"
