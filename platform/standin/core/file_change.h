// The settings engine's own way of changing a file: an advisory lock on
// "<file>.lock" (the convention the library's writers follow too, so that
// both serialise changes of one file) and a replacement through a
// temporary file beside the file. Kept apart from the library's writer, so
// that a test reading a file back through the engine checks it independently.
#ifndef VEKOCORE_FILE_CHANGE_H
#define VEKOCORE_FILE_CHANGE_H

#include <sys/stat.h>

#include <string>

#include "descriptor.h"

namespace vekocore {

class ChangeLock {
public:
    ChangeLock() = default;
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

    // Waits for and takes the file's lock. Also true, without a lock, when the
    // directory cannot be written: a change then fails when it writes.
    bool take(const char *file);

private:
    vekonfs::Descriptor fd_;
};

// Replaces the file's content by `content` through "<file>.XXXXXX", flushed
// to disk before the rename; the new file gets the old one's mode (and
// owner, where permitted) when `old` is given. False with errno set, and
// *openFailed telling whether the temporary file could not be made.
bool replaceContent(const char *file, const struct stat *old, const std::string &content, bool *openFailed);

} // namespace vekocore

#endif
