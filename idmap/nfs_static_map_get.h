/* The static name map of /etc/idmapd.conf read into a hash, and a hash filtered in place. */
#ifndef VEKONFS_IDMAP_NFS_STATIC_MAP_GET_H
#define VEKONFS_IDMAP_NFS_STATIC_MAP_GET_H

#include "vekocore.h"

namespace vekonfs::idmap {

/*
 * Adds the pairs of section "Static" to the hash at *hashRef (which may
 * move while it grows), then keeps only those staticMapSearch() keeps. 0,
 * also for a missing file or section; -1 (logged) when the section cannot
 * be read.
 */
int staticMapGet(VSZHASH **hashRef, const char *filter);

/*
 * Removes the comment pairs (key beginning with '#') and, with a filter,
 * the pairs holding it in neither their key nor their value.
 */
void staticMapSearch(VSZHASH *hash, const char *filter);

} // namespace vekonfs::idmap

#endif
