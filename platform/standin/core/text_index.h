// Private lookup index of the string containers: an open-addressing table
// (linear probing) that maps a text to the index of the item holding it. The
// table stores item numbers only; the texts stay in the container, reached
// through a callback. All memory is malloc'd; nothing here throws.
#ifndef VEKOCORE_TEXT_INDEX_H
#define VEKOCORE_TEXT_INDEX_H

#include <stddef.h>

namespace vekocore {

// The text of item `item` of the container `owner`.
using TextAt = const char *(*)(const void *owner, int item);

struct TextIndex;

unsigned textHash(const char *text);

// A table with room for `capacity` items; null when out of memory.
TextIndex *indexCreate(int capacity);
void indexFree(TextIndex *index);
// Puts every item of `from` into the empty table `to`, made for at least as
// many items, without hashing the texts again.
void indexCopy(const TextIndex *from, TextIndex *to);

// Item holding the text, or -1.
int indexFind(const TextIndex *index, const char *text, TextAt at, const void *owner);
// Adds item `item` holding `text`; the table always has room for its capacity.
void indexInsert(TextIndex *index, const char *text, int item);
// Drops item `item` holding `text`.
void indexErase(TextIndex *index, const char *text, int item);
// Item `from` holding `text` is now number `to`.
void indexRenumber(TextIndex *index, const char *text, int from, int to);

} // namespace vekocore

#endif
