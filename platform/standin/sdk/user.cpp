// The appliance's users: the account names of /etc/passwd, read from the
// file itself (not through the name service), in file order.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "open_regular.h"
#include "vekosdk.h"

#define NFS_UNIT "user"
#include "log.h"

namespace {

struct Passwd {
    FILE *stream = vekonfs::fopenRegular("/etc/passwd");
    char *line = nullptr;
    size_t size = 0;

    Passwd() = default;
    Passwd(const Passwd &) = delete;
    Passwd &operator=(const Passwd &) = delete;
    ~Passwd()
    {
        free(line);
        if (stream)
            fclose(stream);
    }
};

} // namespace

extern "C" int VLIBUserEnum(VSZLIST **list, int userClass, int /*flags*/)
{
    // Class 1, the local users, is the only class there is.
    if (!list || !*list || userClass != 1) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    Passwd passwd;
    if (!passwd.stream) {
        NFS_ERR(ERR_FILE_OPEN);
        return -1;
    }
    int added = 0;
    while (getline(&passwd.line, &passwd.size, passwd.stream) >= 0) {
        char *colon = strchr(passwd.line, ':');
        if (!colon || colon == passwd.line)
            continue; // not an account line
        *colon = '\0';
        if (VLIBCSzListPush(list, passwd.line) < 0)
            return -1; // the list has recorded why
        ++added;
    }
    // getline gives -1 at the end and when it cannot grow its buffer: only
    // the end of the file ends the list.
    if (ferror(passwd.stream) || !feof(passwd.stream)) {
        NFS_ERR(errno == ENOMEM ? ERR_NO_MEMORY : ERR_FILE_READ);
        return -1;
    }
    return added;
}
