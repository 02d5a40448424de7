/*
 * What a management program does with libvekonfs: it sets one shared
 * folder's NFS rules in all export tables, reads them back, moves the share
 * to a new path, shows the NFSv4 ID-mapping domain, adds a static ID-map
 * entry and lists a keytab, freeing everything the library hands it. Every
 * failure is reported with the platform's error code (vekocore.h).
 *
 *   manage_share SHARE_NAME SHARE_PATH NEW_PATH [KEYTAB]
 *
 * The share must be registered on the appliance under both paths' names
 * (the library asks the platform whether it is read-only). Exit status 0
 * when every step worked, 1 otherwise.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vekocore.h>
#include <vekonfs.h>

static const char *const kTables[] = {"/etc/exports", "/etc/exports_veko"};

/* Reports a failed call with the code it left in the platform's error state. */
static void reportFailure(const char *what)
{
    fprintf(stderr, "%s (error 0x%04X)\n", what, (unsigned)VLIBCErrGet());
}

/* Clears the error state, so that a code read after the next call is that call's. */
static void clearError(void) { VLIBCErrSetEx(0, NULL, 0); }

static const char *squashName(int squash)
{
    switch (squash) {
    case NFS_SQUASH_NONE: return "no squash";
    case NFS_SQUASH_ROOT_1024: return "root as uid 1024";
    case NFS_SQUASH_ROOT_1025: return "root as uid 1025";
    case NFS_SQUASH_ALL_1024: return "all as uid 1024";
    case NFS_SQUASH_ALL_1025: return "all as uid 1025";
    default: return "unknown squash";
    }
}

static void printRule(const char *where, const NFSRule *rule)
{
    const NFSClientRule *c;
    printf("%s: %s\n", where, rule->path);
    for (c = rule->clients; c; c = c->next)
        printf("  %s %s, %s, %s\n", c->client, c->writable ? "read-write" : "read-only",
               squashName(c->squash), c->sync ? "sync" : "async");
}

/* Appends a client to the rule; 0 when memory ran out. */
static int addClient(NFSRule *rule, const char *client, int writable, int squash, int sync)
{
    NFSClientRule *c = calloc(1, sizeof *c);
    NFSClientRule **end = &rule->clients;
    if (!c)
        return 0;
    snprintf(c->client, sizeof c->client, "%s", client);
    c->writable = writable;
    c->squash = squash;
    c->sync = sync;
    while (*end)
        end = &(*end)->next;
    *end = c;
    return 1;
}

/* Reads the share's rules out of one table and prints them; the library's result. */
static int showTable(const char *table, const char *path)
{
    NFSRule *rule = NULL;
    int found;
    clearError();
    found = VEKONFSRuleGet(table, path, &rule);
    if (found == 1)
        printRule(table, rule);
    else if (found == 0)
        printf("%s: no rules for %s\n", table, path);
    else
        reportFailure(table);
    VEKONFSRuleFree(rule); /* null when nothing was found */
    return found;
}

/* Looks the share up in /etc/exports_map under its path. */
static int showMap(const char *name, const char *path)
{
    NFSShareMapKey key = {name, path, NULL};
    NFSRule *rule = NULL;
    int found;
    clearError();
    found = VEKONFSRuleMapGet(&key, &rule);
    if (found == 1)
        printRule("/etc/exports_map", rule);
    else if (found == 0)
        printf("/etc/exports_map: no rules for %s\n", path);
    else
        reportFailure("cannot read /etc/exports_map");
    VEKONFSRuleFree(rule);
    return found;
}

static int setRules(const char *path)
{
    NFSRule *rule = calloc(1, sizeof *rule);
    int rc = -1;
    if (!rule)
        return -1;
    snprintf(rule->path, sizeof rule->path, "%s", path);
    clearError();
    if (addClient(rule, "192.168.10.0/24", 1, NFS_SQUASH_ROOT_1024, 1) &&
        addClient(rule, "*", 0, NFS_SQUASH_ALL_1025, 0))
        rc = VEKONFSRuleSetAll(path, rule);
    if (rc != 0)
        reportFailure("cannot set the rules");
    VEKONFSRuleFree(rule); /* the caller's rule, nodes and all */
    return rc;
}

static int showIdMapping(void)
{
    NFSIDMap *map;
    clearError();
    map = VEKONFSIDMapGet();
    if (!map) {
        reportFailure("cannot read /etc/idmapd.conf");
        return -1;
    }
    printf("ID-mapping domain: %s\n", map->domain ? map->domain : "(none)");
    VEKONFSIDMapFree(map);
    return 0;
}

/* Maps a principal to a local user in the static map: read, edit, write back. */
static int addStaticEntry(const char *name, const char *user)
{
    NFSIDMap *map;
    int rc = -1;
    clearError();
    map = VEKONFSIDMapGet();
    if (!map) {
        reportFailure("cannot read /etc/idmapd.conf");
        return -1;
    }
    /* The hash may move while it grows: the record keeps the new address. */
    if (VLIBCSzHashSetValue(&map->staticMap, name, user) == 0)
        rc = VEKONFSIDMapSet("/etc/idmapd.conf", map);
    if (rc != 0)
        reportFailure("cannot add the static entry");
    VEKONFSIDMapFree(map);
    if (rc != 0)
        return rc;

    map = VEKONFSIDMapGet();
    if (!map) {
        reportFailure("cannot read /etc/idmapd.conf");
        return -1;
    }
    printf("static map: %s = %s\n", name, map->staticMap ? VLIBCSzHashGetValue(map->staticMap, name) : "(none)");
    VEKONFSIDMapFree(map);
    return 0;
}

static int listKeytab(const char *path)
{
    NFSKeytabEntry *head = NULL;
    const NFSKeytabEntry *e;
    int rc;
    clearError();
    rc = VEKONFSKeytabInfoGet(path, &head);
    if (rc != 0)
        reportFailure("cannot list the keytab");
    else
        printf("keytab %s:\n", path);
    /* On a failure the list may hold the keys read before it: still the caller's to free. */
    for (e = head; rc == 0 && e; e = e->next)
        printf("  %d %s (%s)\n", e->kvno, e->principal, e->enctype);
    VEKONFSKeytabInfoFree(head);
    return rc;
}

int main(int argc, char **argv)
{
    const char *name, *path, *newPath;
    size_t i;
    int failed = 0;
    if (argc < 4 || argc > 5) {
        fprintf(stderr, "usage: %s SHARE_NAME SHARE_PATH NEW_PATH [KEYTAB]\n", argv[0]);
        return 2;
    }
    name = argv[1];
    path = argv[2];
    newPath = argv[3];
    if (!VEKONFSCheckPath(path) || !VEKONFSCheckPath(newPath)) {
        fprintf(stderr, "share paths begin with /volume\n");
        return 2;
    }

    if (setRules(path) != 0)
        return 1;
    for (i = 0; i < sizeof kTables / sizeof kTables[0]; i++)
        failed |= showTable(kTables[i], path) != 1;
    failed |= showMap(name, path) < 0;

    /* A refused call says why in the error state: here a path that is no share path. */
    clearError();
    if (VEKONFSRuleSetAll("relative/path", NULL) != 0)
        printf("a relative path is refused: error 0x%04X\n", (unsigned)VLIBCErrGet());

    /* The move takes the rules from the table it is given and rewrites every
       table; /etc/exports_veko holds each client's own settings, where
       /etc/exports holds those of a read-only share forced read-only. */
    clearError();
    if (VEKONFSRuleChangePath("/etc/exports_veko", path, newPath) != 0) {
        reportFailure("cannot move the share");
        return 1;
    }
    printf("moved %s to %s\n", path, newPath);
    failed |= showTable("/etc/exports", path) != 0;
    failed |= showTable("/etc/exports", newPath) != 1;

    failed |= showIdMapping() != 0;
    failed |= addStaticEntry("nfs/client.example.lan@EXAMPLE.LAN", "root") != 0;
    if (argc == 5)
        failed |= listKeytab(argv[4]) != 0;
    return failed ? 1 : 0;
}
