/*
 * The ID-map writer's checks: which static entries are written, and that
 * the ID-mapping daemon's reader takes every written text as it is. Part of
 * the writer's unit.
 */
#define NFS_UNIT "nfs_id_map_set" /* one unit over its files: the name its log lines carry */

#include "nfs_id_map_set_checks.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "handles.h"
#include "idmap_layout.h"
#include "log.h"
#include "text_check.h"

namespace {

using namespace vekonfs::idmap;

/* The blanks that the daemon's reader trims from either end of a key and of a value. */
bool isConfBlank(char c) { return c == ' ' || c == '\t'; }

/* ASCII letters in small case: the daemon compares keys without regard to case, in the C locale. */
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int compareFolded(const char *a, const char *b)
{
    for (; *a && foldCase(*a) == foldCase(*b); ++a, ++b) {
    }
    return static_cast<unsigned char>(foldCase(*a)) - static_cast<unsigned char>(foldCase(*b));
}

/*
 * A value that the daemon's reader takes as written. It joins the next line
 * to a line ending in a backslash; reads a value opening with a double or a
 * single quote as a quoted text (what follows the closing quote is lost, and
 * a quote left open drops the line); ends a value at a '#' or ';', which
 * start a comment there; trims blanks at either end; and hands out a value
 * opening with '$' as the environment variable of that name (or the key of
 * section "environment").
 */
bool valueReadsAsWritten(const char *value)
{
    const size_t length = strlen(value);
    if (vekonfs::hasControl(value) || strpbrk(value, "#;"))
        return false;
    if (length == 0)
        return true;
    return !strchr("\"'$", value[0]) && !isConfBlank(value[0]) && !isConfBlank(value[length - 1]) &&
           value[length - 1] != '\\';
}

/*
 * A static name that comes back as written: '=' would split it into another
 * pair, a leading '[' would open a section, a leading '#' or ';' would make
 * the line a comment, blanks at either end are trimmed, an empty name is
 * dropped as a pair without a key, and a key "include" (in any case) makes
 * the line an include directive that reads the value as a file name.
 */
bool staticNameReadsAsWritten(const char *name)
{
    const size_t length = strlen(name);
    if (length == 0 || vekonfs::hasControl(name) || strchr(name, '=') || compareFolded(name, "include") == 0)
        return false;
    return !strchr("[#;", name[0]) && !isConfBlank(name[0]) && !isConfBlank(name[length - 1]);
}

/*
 * The daemon keeps one pair of names that differ only in case, the last in
 * the file, and looks either up as that one: two such written entries that
 * map to different users would map the first name to the second's user.
 * Sets *name and *twin to such a pair, the later entry first. false when
 * memory runs out (ERR_NO_MEMORY).
 */
bool findCaseTwins(const VSZHASH &hash, const VSZLIST *users, const char **name, const char **twin)
{
    *name = *twin = nullptr;
    if (hash.count < 2)
        return true;
    vekonfs::MallocPtr<const VSZHASH_ENTRY *> sorted(
        static_cast<const VSZHASH_ENTRY **>(malloc(sizeof(const VSZHASH_ENTRY *) * hash.count)));
    if (!sorted) {
        NFS_ERR(ERR_NO_MEMORY);
        return false;
    }
    int written = 0;
    for (int i = 0; i < hash.count; ++i)
        if (isWritten(hash.entries[i], users))
            sorted.get()[written++] = &hash.entries[i];
    /* Equal names in the order of the file. */
    std::sort(sorted.get(), sorted.get() + written, [](const VSZHASH_ENTRY *a, const VSZHASH_ENTRY *b) {
        const int order = compareFolded(a->key, b->key);
        return order != 0 ? order < 0 : a < b;
    });
    for (int i = 1; i < written; ++i) {
        const VSZHASH_ENTRY &earlier = *sorted.get()[i - 1], &later = *sorted.get()[i];
        if (compareFolded(earlier.key, later.key) == 0 && strcmp(earlier.value, later.value) != 0) {
            *name = later.key;
            *twin = earlier.key;
            return true;
        }
    }
    return true;
}

bool staticMapIsWritable(const VSZHASH &hash, const VSZLIST *users)
{
    for (int i = 0; i < hash.count; ++i) {
        const VSZHASH_ENTRY &entry = hash.entries[i];
        if (!isWritten(entry, users))
            continue;
        if (!staticNameReadsAsWritten(entry.key)) {
            NFS_LOG("Bad static name [%s]", entry.key);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
        if (!valueReadsAsWritten(entry.value)) {
            NFS_LOG("Bad value [%s] for %s in [%s]", entry.value, entry.key, kStaticSection);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
    }
    const char *name = nullptr, *twin = nullptr;
    if (!findCaseTwins(hash, users, &name, &twin))
        return false;
    if (name) {
        NFS_LOG("Bad static name [%s]: the daemon takes it for [%s], which maps to another user", name, twin);
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    return true;
}

} // namespace

bool vekonfs::idmap::isWritten(const VSZHASH_ENTRY &entry, const VSZLIST *users)
{
    if (!users || !entry.key || !entry.value)
        return false;
    return strcmp(entry.value, "root") == 0 || VLIBCSzListFind(users, entry.value) >= 0;
}

/*
 * Every text is written as one "key=value" line that both this library's
 * reader and the daemon's read back as it was written: a line break in one
 * would add lines or sections of its own to the daemon's configuration.
 */
bool vekonfs::idmap::isWritable(const NFSIDMap &map, const VSZLIST *users)
{
    for (const TextField &field : kTextFields) {
        const char *text = map.*field.member;
        if (text && !valueReadsAsWritten(text)) {
            NFS_LOG("Bad value [%s] for %s in [%s]", text, field.key, field.section);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
    }
    return !map.staticMap || staticMapIsWritable(*map.staticMap, users);
}
