/*
 * Reading an open file whole into memory from malloc, for the library, the
 * platform stand-ins and the tool alike; it depends on nothing but the C
 * library.
 */
#ifndef VEKONFS_COMMON_WHOLE_FILE_H
#define VEKONFS_COMMON_WHOLE_FILE_H

#include <stddef.h>

#include "owners.h"

namespace vekonfs {

/* What a whole-file read does with a file that grows while it is read. */
enum class Growth {
    kFollow, /* reads it to its end all the same */
    kRefuse, /* fails (EAGAIN) once it holds more than the size it was read for */
};

enum class WholeRead {
    kRead,     /* the whole text is in memory */
    kNoMemory, /* an allocation failed (errno ENOMEM) */
    kFailed,   /* reading failed, or the file grew and was refused (errno set) */
};

/*
 * Reads the open file from its current offset to its end into *text, sized
 * for `size` bytes (the file's size by fstat), and NUL-terminated; *length
 * gets the count of bytes read. *text is null again unless kRead.
 */
WholeRead readWholeFile(int fd, size_t size, Growth growth, MallocPtr<char> *text, size_t *length);

} // namespace vekonfs

#endif
