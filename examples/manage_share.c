/*
 * What a management program does with libvekonfs: it sets one shared
 * folder's NFS rules in all export tables, reads them back, moves the share
 * to a new path, shows the NFSv4 ID-mapping domain and lists a keytab,
 * freeing everything the library hands it.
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

#include <vekonfs.h>

static const char *const kTables[] = {"/etc/exports", "/etc/exports_veko"};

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
    int found = VEKONFSRuleGet(table, path, &rule);
    if (found == 1)
        printRule(table, rule);
    else if (found == 0)
        printf("%s: no rules for %s\n", table, path);
    else
        fprintf(stderr, "cannot read %s\n", table);
    VEKONFSRuleFree(rule); /* null when nothing was found */
    return found;
}

/* Looks the share up in /etc/exports_map under its path. */
static int showMap(const char *name, const char *path)
{
    NFSShareMapKey key = {name, path, NULL};
    NFSRule *rule = NULL;
    int found = VEKONFSRuleMapGet(&key, &rule);
    if (found == 1)
        printRule("/etc/exports_map", rule);
    else if (found == 0)
        printf("/etc/exports_map: no rules for %s\n", path);
    else
        fprintf(stderr, "cannot read /etc/exports_map\n");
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
    if (addClient(rule, "192.168.10.0/24", 1, NFS_SQUASH_ROOT_1024, 1) &&
        addClient(rule, "*", 0, NFS_SQUASH_ALL_1025, 0))
        rc = VEKONFSRuleSetAll(path, rule);
    if (rc != 0)
        fprintf(stderr, "cannot set the rules of %s\n", path);
    VEKONFSRuleFree(rule); /* the caller's rule, nodes and all */
    return rc;
}

static int showIdMapping(void)
{
    NFSIDMap *map = VEKONFSIDMapGet();
    if (!map) {
        fprintf(stderr, "cannot read /etc/idmapd.conf\n");
        return -1;
    }
    printf("ID-mapping domain: %s\n", map->domain ? map->domain : "(none)");
    VEKONFSIDMapFree(map);
    return 0;
}

static int listKeytab(const char *path)
{
    NFSKeytabEntry *head = NULL;
    const NFSKeytabEntry *e;
    int rc = VEKONFSKeytabInfoGet(path, &head);
    if (rc != 0)
        fprintf(stderr, "cannot list the keytab %s\n", path);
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

    /* The move reads the rules out of one table and rewrites every table. */
    if (VEKONFSRuleChangePath("/etc/exports", path, newPath) != 0) {
        fprintf(stderr, "cannot move %s to %s\n", path, newPath);
        return 1;
    }
    printf("moved %s to %s\n", path, newPath);
    failed |= showTable("/etc/exports", path) != 0;
    failed |= showTable("/etc/exports", newPath) != 1;

    failed |= showIdMapping() != 0;
    if (argc == 5)
        failed |= listKeytab(argv[4]) != 0;
    return failed ? 1 : 0;
}
