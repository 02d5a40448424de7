// Open-addressing text index shared by the string hash and the string list.
#include "text_index.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace vekocore {

namespace {

struct Slot {
    int item; // -1: empty
    unsigned hash;
};

} // namespace

struct TextIndex {
    size_t mask; // slot count - 1; the slot count is a power of two
    Slot slots[];
};

unsigned textHash(const char *text)
{
    // FNV-1a, 32 bits.
    unsigned h = 2166136261u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        h = (h ^ *p) * 16777619u;
    return h;
}

TextIndex *indexCreate(int capacity)
{
    // At least twice as many slots as items keeps the probe chains short.
    size_t want = capacity > 0 ? static_cast<size_t>(capacity) * 2 : 16;
    size_t slots = 16;
    while (slots < want) {
        if (slots > (SIZE_MAX - sizeof(TextIndex)) / sizeof(Slot) / 2)
            return nullptr;
        slots *= 2;
    }
    auto *index = static_cast<TextIndex *>(malloc(sizeof(TextIndex) + slots * sizeof(Slot)));
    if (!index)
        return nullptr;
    index->mask = slots - 1;
    for (size_t i = 0; i < slots; ++i)
        index->slots[i] = Slot{-1, 0};
    return index;
}

void indexFree(TextIndex *index) { free(index); }

void indexCopy(const TextIndex *from, TextIndex *to)
{
    for (size_t j = 0; j <= from->mask; ++j) {
        const Slot &s = from->slots[j];
        if (s.item < 0)
            continue;
        size_t i = s.hash & to->mask;
        while (to->slots[i].item >= 0)
            i = (i + 1) & to->mask;
        to->slots[i] = s;
    }
}

int indexFind(const TextIndex *index, const char *text, TextAt at, const void *owner)
{
    unsigned h = textHash(text);
    for (size_t i = h & index->mask;; i = (i + 1) & index->mask) {
        const Slot &s = index->slots[i];
        if (s.item < 0)
            return -1;
        if (s.hash == h && strcmp(at(owner, s.item), text) == 0)
            return s.item;
    }
}

void indexInsert(TextIndex *index, const char *text, int item)
{
    unsigned h = textHash(text);
    size_t i = h & index->mask;
    while (index->slots[i].item >= 0)
        i = (i + 1) & index->mask;
    index->slots[i] = Slot{item, h};
}

namespace {

size_t slotOf(const TextIndex *index, const char *text, int item)
{
    size_t i = textHash(text) & index->mask;
    while (index->slots[i].item != item)
        i = (i + 1) & index->mask;
    return i;
}

} // namespace

void indexErase(TextIndex *index, const char *text, int item)
{
    // Backward-shift deletion: later members of the probe chain move into the
    // hole, so lookups never meet tombstones.
    size_t hole = slotOf(index, text, item);
    for (size_t i = hole;;) {
        i = (i + 1) & index->mask;
        Slot &s = index->slots[i];
        if (s.item < 0)
            break;
        size_t home = s.hash & index->mask;
        // The slot may fill the hole unless its home lies cyclically in (hole, i].
        bool homeBetween = hole <= i ? (home > hole && home <= i) : (home > hole || home <= i);
        if (!homeBetween) {
            index->slots[hole] = s;
            hole = i;
        }
    }
    index->slots[hole] = Slot{-1, 0};
}

void indexRenumber(TextIndex *index, const char *text, int from, int to)
{
    index->slots[slotOf(index, text, from)].item = to;
}

} // namespace vekocore
