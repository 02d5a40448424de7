// String list: malloc'd copies of texts in push order, read directly by
// callers (count). A private text index makes Find fast on long lists. When
// the list grows it moves to a new place, so callers keep using the pointer
// that Push stored.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "text_index.h"
#include "vekocore.h"

#define NFS_UNIT "sz_list"
#include "log.h"

using vekocore::TextIndex;

namespace {

const char *itemAt(const void *owner, int item) { return static_cast<const VSZLIST *>(owner)->items[item]; }

TextIndex *indexOf(const VSZLIST *list) { return static_cast<TextIndex *>(list->index); }

// A list struct, item array and index for `capacity` items; null when out of memory.
VSZLIST *allocate(int capacity)
{
    if (capacity < 0 || static_cast<size_t>(capacity) > INT_MAX / sizeof(char *))
        return nullptr;
    auto *list = static_cast<VSZLIST *>(calloc(1, sizeof(VSZLIST)));
    char **items = list ? static_cast<char **>(calloc(capacity > 0 ? capacity : 1, sizeof(char *))) : nullptr;
    TextIndex *index = items ? vekocore::indexCreate(capacity) : nullptr;
    if (!index) {
        free(items);
        free(list);
        return nullptr;
    }
    list->capacity = capacity;
    list->items = items;
    list->index = index;
    return list;
}

void release(VSZLIST *list)
{
    vekocore::indexFree(indexOf(list));
    free(list->items);
    free(list);
}

// A copy of the list with room for twice as many items; the old one is
// freed. Null (and the old list untouched) when out of memory.
VSZLIST *grow(VSZLIST *list)
{
    int capacity = list->capacity < 4 ? 8 : (list->capacity > INT_MAX / 2 ? -1 : list->capacity * 2);
    VSZLIST *bigger = capacity > 0 ? allocate(capacity) : nullptr;
    if (!bigger)
        return nullptr;
    memcpy(bigger->items, list->items, static_cast<size_t>(list->count) * sizeof(char *));
    bigger->count = list->count;
    vekocore::indexCopy(indexOf(list), indexOf(bigger));
    release(list);
    return bigger;
}

} // namespace

extern "C" {

VSZLIST *VLIBCSzListAlloc(int capacity)
{
    if (capacity < 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return nullptr;
    }
    VSZLIST *list = allocate(capacity);
    if (!list)
        NFS_ERR(ERR_NO_MEMORY);
    return list;
}

void VLIBCSzListFree(VSZLIST *list)
{
    if (!list)
        return;
    for (int i = 0; i < list->count; ++i)
        free(list->items[i]);
    release(list);
}

const char *VLIBCSzListGet(const VSZLIST *list, int index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return list->items[index];
}

int VLIBCSzListFind(const VSZLIST *list, const char *text)
{
    if (!list || !text) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    return vekocore::indexFind(indexOf(list), text, itemAt, list);
}

int VLIBCSzListPush(VSZLIST **listRef, const char *text)
{
    if (!listRef || !*listRef || !text) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    VSZLIST *list = *listRef;
    char *copy = strdup(text);
    VSZLIST *target = copy && list->count == list->capacity ? grow(list) : list;
    if (!copy || !target) {
        free(copy);
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    *listRef = target;
    // The index keeps the first of equal texts, so Find gives the lowest index.
    if (vekocore::indexFind(indexOf(target), copy, itemAt, target) < 0)
        vekocore::indexInsert(indexOf(target), copy, target->count);
    target->items[target->count++] = copy;
    return 0;
}

} // extern "C"
