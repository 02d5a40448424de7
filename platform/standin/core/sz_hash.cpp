// String hash: key/value text pairs in one malloc'd block that callers read
// directly (count, entries). Lookups go through a private text index, so
// they stay fast for large hashes. Growing moves the whole block to a new
// place (never in place), so a caller that keeps a stale pointer is caught
// at once rather than on some rare reallocation.
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include "text_index.h"
#include "vekocore.h"

#define NFS_UNIT "sz_hash"
#include "log.h"

using vekocore::TextIndex;

namespace {

const char *keyAt(const void *owner, int item) { return static_cast<const VSZHASH *>(owner)->entries[item].key; }

TextIndex *indexOf(const VSZHASH *hash) { return static_cast<TextIndex *>(hash->index); }

int find(const VSZHASH *hash, const char *key) { return vekocore::indexFind(indexOf(hash), key, keyAt, hash); }

bool blockSize(int capacity, size_t *size)
{
    if (capacity < 0 || static_cast<size_t>(capacity) > (INT_MAX - sizeof(VSZHASH)) / sizeof(VSZHASH_ENTRY))
        return false;
    *size = sizeof(VSZHASH) + static_cast<size_t>(capacity) * sizeof(VSZHASH_ENTRY);
    return true;
}

// A copy of the hash with room for twice as many entries; the old block is
// freed. Null (and the old hash untouched) when out of memory.
VSZHASH *grow(VSZHASH *hash)
{
    int capacity = hash->capacity < 4 ? 8 : (hash->capacity > INT_MAX / 2 ? -1 : hash->capacity * 2);
    size_t size;
    if (!blockSize(capacity, &size))
        return nullptr;
    auto *bigger = static_cast<VSZHASH *>(malloc(size));
    TextIndex *index = bigger ? vekocore::indexCreate(capacity) : nullptr;
    if (!index) {
        free(bigger);
        return nullptr;
    }
    memcpy(bigger, hash, sizeof(VSZHASH) + static_cast<size_t>(hash->count) * sizeof(VSZHASH_ENTRY));
    vekocore::indexCopy(indexOf(hash), index);
    vekocore::indexFree(indexOf(hash));
    free(hash);
    bigger->capacity = capacity;
    bigger->index = index;
    return bigger;
}

} // namespace

extern "C" {

VSZHASH *VLIBCSzHashAlloc(int capacity)
{
    size_t size;
    if (capacity < 0) {
        NFS_ERR(ERR_PARAM_INVALID);
        return nullptr;
    }
    if (!blockSize(capacity, &size)) {
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    auto *hash = static_cast<VSZHASH *>(calloc(1, size));
    TextIndex *index = hash ? vekocore::indexCreate(capacity) : nullptr;
    if (!index) {
        free(hash);
        NFS_ERR(ERR_NO_MEMORY);
        return nullptr;
    }
    hash->capacity = capacity;
    hash->index = index;
    return hash;
}

void VLIBCSzHashFree(VSZHASH *hash)
{
    if (!hash)
        return;
    for (int i = 0; i < hash->count; ++i) {
        free(hash->entries[i].key);
        free(hash->entries[i].value);
    }
    vekocore::indexFree(indexOf(hash));
    free(hash);
}

const char *VLIBCSzHashGetValue(const VSZHASH *hash, const char *key)
{
    if (!hash || !key)
        return nullptr;
    int i = find(hash, key);
    return i < 0 ? nullptr : hash->entries[i].value;
}

int VLIBCSzHashSetValue(VSZHASH **hashRef, const char *key, const char *value)
{
    if (!hashRef || !*hashRef || !key) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    VSZHASH *hash = *hashRef;
    // A null value is stored as an empty text, so that every entry has a value.
    char *copy = strdup(value ? value : "");
    if (!copy) {
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    int i = find(hash, key);
    if (i >= 0) {
        free(hash->entries[i].value);
        hash->entries[i].value = copy;
        return 0;
    }
    char *keyCopy = strdup(key);
    VSZHASH *target = keyCopy && hash->count == hash->capacity ? grow(hash) : hash;
    if (!keyCopy || !target) {
        free(keyCopy);
        free(copy);
        NFS_ERR(ERR_NO_MEMORY);
        return -1;
    }
    *hashRef = target;
    target->entries[target->count] = VSZHASH_ENTRY{keyCopy, copy};
    vekocore::indexInsert(indexOf(target), keyCopy, target->count);
    target->count++;
    return 0;
}

int VLIBCSzHashRemoveKey(VSZHASH *hash, const char *key)
{
    if (!hash || !key) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    int i = find(hash, key);
    if (i < 0)
        return 0;
    TextIndex *index = indexOf(hash);
    vekocore::indexErase(index, hash->entries[i].key, i);
    for (int j = i + 1; j < hash->count; ++j)
        vekocore::indexRenumber(index, hash->entries[j].key, j, j - 1);
    free(hash->entries[i].key);
    free(hash->entries[i].value);
    memmove(&hash->entries[i], &hash->entries[i + 1],
            static_cast<size_t>(hash->count - i - 1) * sizeof(VSZHASH_ENTRY));
    hash->count--;
    hash->entries[hash->count] = VSZHASH_ENTRY{nullptr, nullptr};
    return 0;
}

} // extern "C"
