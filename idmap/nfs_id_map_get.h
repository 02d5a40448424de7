/* Reading /etc/idmapd.conf into an NFSIDMap, and releasing such a record. */
#ifndef VEKONFS_IDMAP_NFS_ID_MAP_GET_H
#define VEKONFS_IDMAP_NFS_ID_MAP_GET_H

#include "vekonfs.h"

namespace vekonfs::idmap {

/* Frees the record's texts, its static map and the record; null is no record. */
void idMapFree(NFSIDMap *map);

} // namespace vekonfs::idmap

#endif
