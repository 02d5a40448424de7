// A stand-in export-entry parser for the writer tests: it serves records
// the real parser cannot produce (unknown location methods, odd id counts,
// flavour settings of any shape). One record per line, tab-separated
// key=value fields:
//
//     path=P  host=H  flags=N  anonuid=N  anongid=N  fsid=N  uuid=T  mp=T
//     fsloc=N  fslocdata=T  uids=a,b,..  uidcount=N  gids=..  gidcount=N
//     sec=name/number/flags;name/number/flags
//
// Numbers are C integers. A count defaults to its list's length. Absent
// texts and lists stay null. "!fail ERRNO" answers null with errno set.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vekonfs.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {

FILE *g_table = nullptr;
exportent g_record;
char g_line[8192];
int g_uids[64], g_gids[64];
NFSFlavMapEntry g_flavours[EXPORTENT_SECINFO_COUNT];

int number(const char *text) { return static_cast<int>(strtol(text, nullptr, 0)); }

int list(char *text, int *out)
{
    int n = 0;
    for (char *save = nullptr, *t = strtok_r(text, ",", &save); t && n < 64; t = strtok_r(nullptr, ",", &save))
        out[n++] = number(t);
    return n;
}

void flavours(char *text)
{
    int n = 0;
    for (char *save = nullptr, *t = strtok_r(text, ";", &save); t && n + 1 < EXPORTENT_SECINFO_COUNT;
         t = strtok_r(nullptr, ";", &save), ++n) {
        char *num = strchr(t, '/');
        char *fl = num ? strchr(num + 1, '/') : nullptr;
        if (!num || !fl)
            break;
        *num++ = '\0';
        *fl++ = '\0';
        g_flavours[n].name = t;
        g_flavours[n].number = number(num);
        g_record.secinfo[n].flav = &g_flavours[n];
        g_record.secinfo[n].flavFlags = number(fl);
    }
    g_record.secinfo[n].flav = nullptr;
}

void field(char *key, char *value)
{
    exportent &r = g_record;
    if (!strcmp(key, "path"))
        snprintf(r.path, sizeof r.path, "%s", value);
    else if (!strcmp(key, "host"))
        r.hostname = value;
    else if (!strcmp(key, "flags"))
        r.flags = number(value);
    else if (!strcmp(key, "anonuid"))
        r.anonUid = number(value);
    else if (!strcmp(key, "anongid"))
        r.anonGid = number(value);
    else if (!strcmp(key, "fsid"))
        r.fsid = number(value);
    else if (!strcmp(key, "uuid"))
        r.uuid = value;
    else if (!strcmp(key, "mp"))
        r.mountpoint = value;
    else if (!strcmp(key, "fsloc"))
        r.fslocMethod = number(value);
    else if (!strcmp(key, "fslocdata"))
        r.fslocData = value;
    else if (!strcmp(key, "uids"))
        r.squashUids = g_uids, r.squashUidCount = list(value, g_uids);
    else if (!strcmp(key, "uidcount"))
        r.squashUidCount = number(value);
    else if (!strcmp(key, "gids"))
        r.squashGids = g_gids, r.squashGidCount = list(value, g_gids);
    else if (!strcmp(key, "gidcount"))
        r.squashGidCount = number(value);
    else if (!strcmp(key, "sec"))
        flavours(value);
}

} // namespace

FAKE_API void setexportent(const char *table, const char *)
{
    if (g_table)
        fclose(g_table);
    g_table = fopen(table, "r");
}

FAKE_API exportent *getexportent(int, int)
{
    const int saved = errno;
    while (g_table && fgets(g_line, sizeof g_line, g_table)) {
        g_line[strcspn(g_line, "\n")] = '\0';
        if (!g_line[0])
            continue;
        int code = 0;
        if (sscanf(g_line, "!fail %d", &code) == 1) {
            errno = code;
            return nullptr;
        }
        memset(&g_record, 0, sizeof g_record);
        for (char *save = nullptr, *t = strtok_r(g_line, "\t", &save); t; t = strtok_r(nullptr, "\t", &save)) {
            char *eq = strchr(t, '=');
            if (eq) {
                *eq = '\0';
                field(t, eq + 1);
            }
        }
        errno = saved;
        return &g_record;
    }
    errno = saved;
    return nullptr;
}

FAKE_API void endexportent(void)
{
    if (g_table)
        fclose(g_table);
    g_table = nullptr;
}
