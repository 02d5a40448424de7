// A stand-in export-entry parser for the reader tests. It serves records
// described one per line in the table it is given:
//
//     PATH HOST FLAGS ANONUID FLAVOURS
//
// FLAGS and ANONUID are C integers, FLAVOURS a comma list of flavour numbers
// or "-" for none. "!fail ERRNO" makes that read answer null with errno set;
// blank lines and lines starting with '#' are skipped. Every call, and the
// library's load and unload, is appended to /tmp/fake_exportent.trace.
// FAKE_OMIT_SET, FAKE_OMIT_GET, FAKE_OMIT_END build a parser lacking that
// operation. FAKE_REPORTS builds one that also tells how many lines it
// logged in the pass (exportentreported): "!log TEXT" logs TEXT.
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>

#include "vekonfs.h"

#define FAKE_API extern "C" __attribute__((visibility("default")))

static FILE *g_table = nullptr;
static exportent g_record;
[[maybe_unused]] static char g_host[NFS_CLIENT_SIZE];
static NFSFlavMapEntry g_flavours[EXPORTENT_SECINFO_COUNT];
static int g_reported = 0;

static void trace(const char *fmt, ...)
{
    const int saved = errno;
    if (FILE *f = fopen("/tmp/fake_exportent.trace", "a")) {
        va_list ap;
        va_start(ap, fmt);
        vfprintf(f, fmt, ap);
        va_end(ap);
        fputc('\n', f);
        fclose(f);
    }
    errno = saved;
}

__attribute__((constructor)) static void loaded() { trace("load"); }
__attribute__((destructor)) static void unloaded()
{
    if (g_table)
        fclose(g_table);
    trace("unload");
}

[[maybe_unused]] static void fillFlavours(char *list)
{
    size_t n = 0;
    if (strcmp(list, "-") != 0) {
        for (char *save = nullptr, *tok = strtok_r(list, ",", &save); tok && n + 1 < EXPORTENT_SECINFO_COUNT;
             tok = strtok_r(nullptr, ",", &save)) {
            g_flavours[n].name = "fake";
            g_flavours[n].number = atoi(tok);
            g_record.secinfo[n].flav = &g_flavours[n];
            g_record.secinfo[n].flavFlags = g_record.flags;
            ++n;
        }
    }
    g_record.secinfo[n].flav = nullptr;
}

#ifndef FAKE_OMIT_SET
FAKE_API void setexportent(const char *table, const char *mode)
{
    trace("set %s %s", table, mode);
    if (g_table)
        fclose(g_table);
    g_table = fopen(table, "r");
    g_reported = 0;
}
#endif

#ifndef FAKE_OMIT_GET
FAKE_API exportent *getexportent(int fromKernel, int fromExports)
{
    const int saved = errno;
    trace("get %d %d", fromKernel, fromExports);
    char line[4096];
    while (g_table && fgets(line, sizeof line, g_table)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        int code = 0;
        if (strncmp(line, "!log ", 5) == 0) {
            syslog(LOG_ERR, "fake: %.*s", static_cast<int>(strcspn(line + 5, "\n")), line + 5);
            ++g_reported;
            continue;
        }
        if (sscanf(line, "!fail %d", &code) == 1) {
            errno = code;
            return nullptr;
        }
        char flavours[256];
        memset(&g_record, 0, sizeof g_record);
        if (sscanf(line, "%1027s %1023s %i %i %255s", g_record.path, g_host, &g_record.flags, &g_record.anonUid,
                   flavours) != 5)
            continue;
        g_record.hostname = g_host;
        g_record.anonGid = 100;
        fillFlavours(flavours);
        errno = saved;
        return &g_record;
    }
    errno = saved;
    return nullptr;
}
#endif

#ifndef FAKE_OMIT_END
FAKE_API void endexportent(void)
{
    trace("end");
    if (g_table)
        fclose(g_table);
    g_table = nullptr;
}
#endif

#ifdef FAKE_REPORTS
FAKE_API int exportentreported(void)
{
    trace("reported");
    return g_reported;
}
#endif
