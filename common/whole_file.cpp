#include "whole_file.h"

#include <errno.h>
#include <stdint.h>
#include <unistd.h>

namespace vekonfs {

namespace {

/* Frees the text read so far and sets errno. */
WholeRead fail(MallocPtr<char> *text, WholeRead result, int error)
{
    text->reset();
    errno = error;
    return result;
}

WholeRead noMemory(MallocPtr<char> *text) { return fail(text, WholeRead::kNoMemory, ENOMEM); }

} // namespace

WholeRead readWholeFile(int fd, size_t size, Growth growth, MallocPtr<char> *text, size_t *length)
{
    /* Room for one byte past the size, so that a read that fills it tells a
       file that grew, and for the NUL after it. */
    size_t room = size + 1;
    *length = 0;
    if (room > SIZE_MAX / 2)
        return noMemory(text);
    text->reset(static_cast<char *>(malloc(room + 1)));
    if (!*text)
        return noMemory(text);
    for (;;) {
        const ssize_t n = read(fd, text->get() + *length, room - *length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(text, WholeRead::kFailed, errno);
        if (n == 0)
            break;
        *length += static_cast<size_t>(n);
        if (*length < room)
            continue;
        /* Someone else writes the file meanwhile. */
        if (growth == Growth::kRefuse)
            return fail(text, WholeRead::kFailed, EAGAIN);
        if (room > SIZE_MAX / 4)
            return noMemory(text);
        room *= 2;
        char *grown = static_cast<char *>(realloc(text->get(), room + 1));
        if (!grown)
            return noMemory(text);
        (void)text->release();
        text->reset(grown);
    }
    text->get()[*length] = '\0';
    return WholeRead::kRead;
}

} // namespace vekonfs
