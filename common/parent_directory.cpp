#include "parent_directory.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "descriptor.h"

namespace vekonfs {

void parentDirectory(const char *path, char *dir, size_t size)
{
    snprintf(dir, size, "%s", path);
    char *slash = strrchr(dir, '/');
    if (!slash)
        snprintf(dir, size, ".");
    else if (slash == dir)
        dir[1] = '\0';
    else
        *slash = '\0';
}

void syncParentDirectory(const char *path)
{
    char dir[4096];
    parentDirectory(path, dir, sizeof dir);
    const Descriptor fd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        (void)fsync(fd.get());
}

} // namespace vekonfs
