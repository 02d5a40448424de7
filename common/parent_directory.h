/*
 * The directory that holds a file, for the lock beside a file and for
 * flushing a rename; used by the library, the platform stand-ins and the
 * tool alike, it depends on nothing but the C library.
 */
#ifndef VEKONFS_COMMON_PARENT_DIRECTORY_H
#define VEKONFS_COMMON_PARENT_DIRECTORY_H

#include <stddef.h>

namespace vekonfs {

/* The directory that holds the path ("." for a bare name), cut to the size. */
void parentDirectory(const char *path, char *dir, size_t size);

/* Flushes the directory that holds the path, so that a rename survives a power cut. */
void syncParentDirectory(const char *path);

} // namespace vekonfs

#endif
