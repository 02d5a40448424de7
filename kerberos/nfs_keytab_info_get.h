/* The keys of a keytab as klist lists them, and the list that holds them. */
#ifndef VEKONFS_KERBEROS_NFS_KEYTAB_INFO_GET_H
#define VEKONFS_KERBEROS_NFS_KEYTAB_INFO_GET_H

#include <memory>

#include "handles.h"
#include "vekonfs.h"

namespace vekonfs::krb {

/*
 * Appends one node per key that "klist -ke" lists for the keytab at a path
 * that keytabPathIsUsable() passes to the tail of *head. What klist cannot
 * read gives no keys, and a path holding anything but a regular file is not
 * handed to it. 0, or -1 (logged) when klist cannot be run or its listing
 * not be read, with the nodes made so far left on *head.
 */
int keytabInfoGet(const char *path, NFSKeytabEntry **head);

/* Frees a key list; null is an empty list. */
void keytabInfoFree(NFSKeytabEntry *head);

using KeytabList = std::unique_ptr<NFSKeytabEntry, ReleaseWith<keytabInfoFree>>;

} // namespace vekonfs::krb

#endif
