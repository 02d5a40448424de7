/*
 * What VEKONFSIDMapSet writes of a record, and the check that the ID-mapping
 * daemon reads every written text back as it was written.
 */
#ifndef VEKONFS_IDMAP_NFS_ID_MAP_SET_CHECKS_H
#define VEKONFS_IDMAP_NFS_ID_MAP_SET_CHECKS_H

#include "vekocore.h"
#include "vekonfs.h"

namespace vekonfs::idmap {

/* Static-entry rule: an entry is written when it maps to root or to a user of the appliance. */
bool isWritten(const VSZHASH_ENTRY &entry, const VSZLIST *users);

/*
 * Whether every text that would be written reads back as written. false
 * when one does not (ERR_PARAM_INVALID, one line logged naming it) or when
 * memory runs out for the check (ERR_NO_MEMORY).
 */
bool isWritable(const NFSIDMap &map, const VSZLIST *users);

} // namespace vekonfs::idmap

#endif
