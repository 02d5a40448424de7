// Feature flags of the appliance, kept as "key=yes" lines in /etc.defaults/vekoinfo.conf.
#include <string.h>

#include "settings_file.h"
#include "vekocore.h"

extern "C" int VLIBCSupportGet(const char *key)
{
    if (!key)
        return 0;
    // A missing or unreadable file or key means the feature is off; the
    // question itself never fails, so the error state is left as it was.
    char value[16];
    int error = 0;
    int found = vekocore::settingsValue("/etc.defaults/vekoinfo.conf", nullptr, key, value, sizeof value, &error);
    return found > 0 && strcmp(value, "yes") == 0;
}
