// Temporary: rough versions until the real units land.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <strings.h>

#include "vekocore.h"

extern "C" {
// Keeps text pairs and text lists in growable arrays that own strdup'd copies, and searches them
// by linear scan with strcmp. The hash is one calloc'd block with its entries behind the header,
// so growing can move it and setting takes the address of the caller's pointer. The list keeps its
// items in a separate array, so its struct stays put. Both raise capacity to at least 1, since
// growth works by doubling.
VSZHASH *VLIBCSzHashAlloc(int capacity)
{
    if (capacity < 1) capacity = 1;
    VSZHASH *h = (VSZHASH *)calloc(1, sizeof(VSZHASH) + sizeof(VSZHASH_ENTRY) * capacity);
    if (h) h->capacity = capacity;
    return h;
}
void VLIBCSzHashFree(VSZHASH *h)
{
    if (!h) return;
    for (int i = 0; i < h->count; i++) { free(h->entries[i].key); free(h->entries[i].value); }
    free(h);
}
const char *VLIBCSzHashGetValue(const VSZHASH *h, const char *key)
{
    if (!h || !key) return nullptr;
    for (int i = 0; i < h->count; i++) if (!strcmp(h->entries[i].key, key)) return h->entries[i].value;
    return nullptr;
}
// Replaces the value of an existing key or appends a new pair; any pointer to the block held
// elsewhere may be stale afterwards.
int VLIBCSzHashSetValue(VSZHASH **hp, const char *key, const char *value)
{
    if (!hp || !*hp || !key) return -1;
    VSZHASH *h = *hp;
    // Copied before anything changes, so running out of memory here leaves the old value intact; a
    // null value becomes an empty text.
    char *v = strdup(value ? value : "");
    if (!v) return -1;
    for (int i = 0; i < h->count; i++) if (!strcmp(h->entries[i].key, key)) { free(h->entries[i].value); h->entries[i].value = v; return 0; }
    if (h->count == h->capacity) {
        VSZHASH *n = (VSZHASH *)realloc(h, sizeof(VSZHASH) + sizeof(VSZHASH_ENTRY) * h->capacity * 2);
        if (!n) { free(v); return -1; }
        // Stored at once, because realloc may have freed the old block and the key copy below can
        // still fail.
        h = n; h->capacity *= 2; *hp = h;
    }
    char *k = strdup(key);
    if (!k) { free(v); return -1; }
    h->entries[h->count].key = k; h->entries[h->count].value = v; h->count++;
    return 0;
}
// An absent key also counts as success.
int VLIBCSzHashRemoveKey(VSZHASH *h, const char *key)
{
    if (!h || !key) return -1;
    for (int i = 0; i < h->count; i++) if (!strcmp(h->entries[i].key, key)) {
        free(h->entries[i].key); free(h->entries[i].value);
        // Closes the gap and keeps the order: with count 4 and i 1, two entries move down.
        memmove(&h->entries[i], &h->entries[i + 1], sizeof(VSZHASH_ENTRY) * (h->count - i - 1));
        h->count--; return 0;
    }
    return 0;
}
VSZLIST *VLIBCSzListAlloc(int capacity)
{
    if (capacity < 1) capacity = 1;
    VSZLIST *l = (VSZLIST *)calloc(1, sizeof(VSZLIST));
    if (!l) return nullptr;
    l->items = (char **)calloc(capacity, sizeof(char *));
    if (!l->items) { free(l); return nullptr; }
    l->capacity = capacity;
    return l;
}
void VLIBCSzListFree(VSZLIST *l)
{
    if (!l) return;
    for (int i = 0; i < l->count; i++) free(l->items[i]);
    free(l->items); free(l);
}
const char *VLIBCSzListGet(const VSZLIST *l, int i) { return (l && i >= 0 && i < l->count) ? l->items[i] : nullptr; }
// Push accepts duplicates, so this gives the lowest matching index.
int VLIBCSzListFind(const VSZLIST *l, const char *t)
{
    if (!l || !t) return -1;
    for (int i = 0; i < l->count; i++) if (!strcmp(l->items[i], t)) return i;
    return -1;
}
int VLIBCSzListPush(VSZLIST **lp, const char *t)
{
    if (!lp || !*lp || !t) return -1;
    VSZLIST *l = *lp;
    if (l->count == l->capacity) {
        // Held in a separate pointer because a failed realloc leaves the old array allocated and
        // still in use.
        char **n = (char **)realloc(l->items, sizeof(char *) * l->capacity * 2);
        if (!n) return -1;
        l->items = n; l->capacity *= 2;
    }
    char *c = strdup(t);
    if (!c) return -1;
    l->items[l->count++] = c;
    return 0;
}
int VLIBCFileGetKeyValue(const char *, const char *, char *, int, int) { return -1; }
int VLIBCFileSetKeyValue(const char *, const char *, const char *, int) { return -1; }
int VLIBCFileRemoveKey(const char *, const char *) { return -1; }
int VLIBCFileGetSection(const char *, const char *, VSZHASH **) { return 0; }
int VLIBCFileGetSectionValue(const char *, const char *, const char *, char *, int) { return -1; }
int VLIBCFileSetSectionValue(const char *, const char *, const char *, const char *) { return -1; }
int VLIBCFileExist(const char *path) { struct stat st; return path && stat(path, &st) == 0; }
FILE *VLIBCFileTempFileOpen(char *tmpl)
{
    // Writes the chosen name into tmpl, which must be a writable text ending in XXXXXX.
    int fd = mkstemp(tmpl);
    if (fd < 0) return nullptr;
    // mkstemp creates the file for its owner only; this lets others read it.
    fchmod(fd, 0644);
    FILE *f = fdopen(fd, "w");
    // Without a stream nothing else owns the descriptor, so both it and the new file are removed
    // here.
    if (!f) { close(fd); unlink(tmpl); }
    return f;
}
int VLIBCExec(const char *, const char *, const char *, const char *, const char *) { return -1; }
FILE *VLIBCPopen(const char *, const char *, const char *, const char *, const char *) { return nullptr; }
int VLIBCPclose(FILE *f) { return f ? fclose(f) : -1; }
int VLIBCUnicodeUTF8StrCaseCmp(const char *a, const char *b) { return strcasecmp(a, b); }
int VLIBCSupportGet(const char *) { return 0; }
}
