/*
 * The table writer's checks: of a rule and its target before anything is
 * written, of which table a path names, and of paths as the server's tools
 * read them. Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <strings.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "log.h"
#include "nfs_extend_option_map.h"
#include "text_check.h"

namespace {

/* Clients are printed as they are; a text that could end the client or the line is refused. */
bool validClient(const char *client)
{
    /* A leading '-' would make the text a default option list for the rest of the line. */
    if (!*client || *client == '-')
        return false;
    for (const char *p = client; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (vekonfs::isControl(c) || c == ' ' || c == '(' || c == ')' || c == '#' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

/* An ASCII letter in lower case; any other byte as it is. */
unsigned char foldAscii(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

/*
 * The platform's comparison ignoring case, asked only where it can matter.
 * Equal bytes are passed over; where the texts first differ in two ASCII
 * bytes that differ other than in case, they differ for the platform too:
 * no character of either text can span that place (an ASCII byte continues
 * no UTF-8 sequence), and case folding maps ASCII letters only to each
 * other. Most paths of a table differ early from the target. A difference
 * beyond ASCII, and every possible match, is left to the platform.
 */
bool sameIgnoringCase(const char *a, const char *b)
{
    for (size_t i = 0;; ++i) {
        /* Equal bytes fold alike: only where the texts differ can case matter. */
        while (a[i] == b[i] && a[i])
            ++i;
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80 || x == y)
            break;
        if (foldAscii(x) != foldAscii(y))
            return false;
    }
    return VLIBCUnicodeUTF8StrCaseCmp(a, b) == 0;
}

/* A client's address when its text is a single numeric one, as the server's tools read it. */
struct NumericHost {
    int family = AF_UNSPEC;
    unsigned char bytes[16] = {};

    explicit NumericHost(const char *client)
    {
        in_addr v4;
        if (inet_aton(client, &v4)) {
            family = AF_INET;
            memcpy(bytes, &v4, sizeof v4);
        } else if (inet_pton(AF_INET6, client, bytes) == 1) {
            family = AF_INET6;
        }
    }
    bool operator==(const NumericHost &other) const
    {
        return family != AF_UNSPEC && family == other.family && memcmp(bytes, other.bytes, sizeof bytes) == 0;
    }
};

/* Whether two clients of one rule are one client to the server's tools,
   which keep only one of them: the same text ignoring case, or the same
   address however it is written. */
bool sameClient(const char *a, const char *b)
{
    if (strcasecmp(a, b) == 0)
        return true;
    return NumericHost(a) == NumericHost(b);
}

/* Whether a client comes again later in the rule. */
bool namedAgain(const NFSClientRuleExt *client)
{
    for (const NFSClientRuleExt *later = client->next; later; later = later->next)
        if (sameClient(client->client, later->client))
            return true;
    return false;
}

/* The rule's checks that come before anything is written; false (logged, error set) when refused. */
bool ruleAcceptable(const char *target, const char *path, const NFSRuleExt *rule)
{
    /* Only the rule's path is written for a share path target: it must be
       one too, and stay on the volume when its links are followed. */
    if (path && (!vekonfs::isSharePath(path) || vekonfs::hasDotComponent(path) || !vekonfs::staysOnVolume(path))) {
        NFS_LOG("Bad paramters: szTarget=%s", target);
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    for (const NFSClientRuleExt *client = rule->clients; client; client = client->next) {
        if (!validClient(client->client) || namedAgain(client)) {
            NFS_LOG("Bad client specification [%s] for %s", client->client, target);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
        /* A mode the record cannot hold must not be written as no squashing. */
        if (client->squash < NFS_SQUASH_NONE || client->squash > NFS_SQUASH_ALL_1025) {
            NFS_LOG("Bad paramters: szTarget=%s", target);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
    }
    return true;
}

/* The place that a rewrite through the path replaces: its directory resolved, its last name as it is. */
bool replacedLocation(const char *path, char *out, size_t size)
{
    /* A path ending in a slash names a directory, never a table. */
    const size_t len = strlen(path);
    char copy[4096];
    if (len == 0 || path[len - 1] == '/' || !vekonfs::normalisePath(path, copy, sizeof copy))
        return false;
    char *slash = strrchr(copy, '/');
    const char *name = slash ? slash + 1 : copy;
    if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return realpath(copy, out) != nullptr; /* out holds PATH_MAX bytes */
    char dir[4096];
    if (!slash)
        snprintf(dir, sizeof dir, ".");
    else if (slash == copy)
        snprintf(dir, sizeof dir, "/");
    else
        snprintf(dir, sizeof dir, "%.*s", static_cast<int>(slash - copy), copy);
    char resolved[PATH_MAX];
    if (!realpath(dir, resolved))
        return false;
    const char *sep = strcmp(resolved, "/") == 0 ? "" : "/";
    return static_cast<size_t>(snprintf(out, size, "%s%s%s", resolved, sep, name)) < size;
}

/* Whether two paths name one table: the same text, the same place replaced, or the same file. */
bool sameTable(const char *table, const char *known)
{
    if (strcmp(table, known) == 0)
        return true;
    char a[PATH_MAX], b[PATH_MAX];
    if (replacedLocation(table, a, sizeof a) && replacedLocation(known, b, sizeof b) && strcmp(a, b) == 0)
        return true;
    struct stat x, y;
    return stat(table, &x) == 0 && stat(known, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

/* Whether the new entry reads back: its path word and each client word are
   within what the server's tools read; false (logged, error set) if not. */
bool entryReadsBack(const char *target, const char *path, const NFSRuleExt *rule)
{
    size_t written;
    if (strlen(path) > vekonfs::kMaxPathLength || !vekonfs::pathWritable(path, &written) ||
        written > vekonfs::kMaxPathWord) {
        NFS_LOG("Bad paramters: szTarget=%s", target);
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    for (const NFSClientRuleExt *client = rule->clients; client; client = client->next) {
        exportent record;
        memset(&record, 0, sizeof record);
        record.hostname = const_cast<char *>(client->client);
        vekonfs::fillRecord(&record, client, vekonfs::ClientAccess::kAsRuled);
        vekonfs::TableStream counter(nullptr);
        NFSExportEntryWrite(&counter, &record);
        if (counter.wordLength() > vekonfs::kMaxClientWord || counter.unfit()) {
            NFS_LOG("Bad client specification [%s] for %s", client->client, target);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
    }
    return true;
}

} // namespace

namespace vekonfs {

bool hasDotComponent(const char *path)
{
    for (const char *p = path; *p;) {
        const char *end = strchrnul(p, '/');
        const size_t len = static_cast<size_t>(end - p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

TableKind tableKind(const char *table)
{
    if (sameTable(table, kExportsTable))
        return TableKind::kExports;
    return sameTable(table, kMapTable) ? TableKind::kMap : TableKind::kOther;
}

bool normalisePath(const char *path, char *out, size_t size)
{
    size_t n = 0;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' && n > 0 && out[n - 1] == '/')
            continue;
        if (n + 1 >= size)
            return false;
        out[n++] = *p;
    }
    /* "/" itself keeps its slash. */
    if (n > 1 && out[n - 1] == '/')
        --n;
    if (size == 0)
        return false;
    out[n] = '\0';
    return true;
}

bool staysOnVolume(const char *path)
{
    char part[4096];
    if (!normalisePath(path, part, sizeof part))
        return false;
    for (;;) {
        char *slash = strrchr(part, '/');
        /* Nothing below "/" exists: there is no link to follow. */
        if (!slash || slash == part)
            return true;
        char resolved[PATH_MAX];
        if (realpath(part, resolved))
            return isSharePath(resolved);
        /* A part that does not exist (or cannot: a name too long) is no link. */
        if (errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG)
            return false; /* what it resolves to cannot be told */
        *slash = '\0';
    }
}

bool exportedPath(const char *path, char *out, size_t size)
{
    char resolved[PATH_MAX];
    if (realpath(path, resolved))
        return static_cast<size_t>(snprintf(out, size, "%s", resolved)) < size;
    /* A path that does not lead anywhere is exported as it is written: its
       "." and ".." components stay. */
    return normalisePath(path, out, size);
}

bool namesTarget(const char *recordPath, const char *target)
{
    /* Most records name other paths: where the path first differs from the
       target in two ASCII bytes, neither a slash, that differ other than in
       case, no slash normalisation (which only drops slashes) and no case
       folding makes the two alike, unless the path holds a "." or ".."
       component. A path ends in NUL, which is such a byte. */
    size_t i = 0;
    while (recordPath[i] == target[i] && recordPath[i])
        ++i;
    const unsigned char x = static_cast<unsigned char>(recordPath[i]), y = static_cast<unsigned char>(target[i]);
    if (x == y)
        return true;
    /* The whole components before the difference are the target's, which
       has no such component: one would show as "/." from the slash that
       starts the component where they differ. */
    size_t from = i;
    while (from > 0 && recordPath[from - 1] != '/')
        --from;
    const bool dots = strstr(recordPath + (from > 0 ? from - 1 : 0), "/.") != nullptr && hasDotComponent(recordPath);
    if (!dots && x < 0x80 && y < 0x80 && x != '/' && y != '/' && foldAscii(x) != foldAscii(y))
        return false;
    /* The server's tools export the path its links and its "." and ".."
       components lead to: the target is meant by that path, as it is or
       where it leads itself. */
    if (dots) {
        char exported[PATH_MAX], resolved[PATH_MAX];
        if (!exportedPath(recordPath, exported, sizeof exported))
            return false;
        return sameIgnoringCase(exported, target) ||
               (realpath(target, resolved) && sameIgnoringCase(exported, resolved));
    }
    /* Most paths are written without doubled or trailing slashes. */
    const size_t len = strlen(recordPath);
    if (strstr(recordPath, "//") || (len > 1 && recordPath[len - 1] == '/')) {
        char normal[4096];
        if (normalisePath(recordPath, normal, sizeof normal))
            return sameIgnoringCase(normal, target);
    }
    return sameIgnoringCase(recordPath, target);
}

bool planRuleSet(const char *table, const char *target, const NFSRuleExt *rule, RuleSetPlan *plan)
{
    if (!table || !*table) {
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    /* /etc/exports_map is also keyed by GUID; its keys need not be share paths. */
    const bool volumeTarget = isSharePath(target);
    if (!target || !*target || (!volumeTarget && tableKind(table) != TableKind::kMap) || hasDotComponent(target) ||
        !normalisePath(target, plan->target, sizeof plan->target)) {
        NFS_LOG("Bad paramters: szTarget=%s", NFS_STR(target));
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    plan->entry = NewEntry();
    /* A line without clients would export the path to every host: such a rule only removes. */
    if (!rule || !rule->clients)
        return true;
    const char *path = nullptr;
    if (volumeTarget) {
        /* The field's text is at most 507 bytes: its normal form fits. */
        normalisePath(rule->path, plan->path, sizeof plan->path);
        path = plan->path;
    }
    if (!ruleAcceptable(target, path, rule))
        return false;
    plan->entry.path = volumeTarget ? plan->path : plan->target;
    if (!entryReadsBack(target, plan->entry.path, rule))
        return false;
    plan->entry.clients = rule->clients;
    return true;
}

} // namespace vekonfs
