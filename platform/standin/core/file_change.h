// The settings engine's own way of replacing a file: through a temporary
// file beside it. Kept apart from the library's writer, so that a test
// reading a file back through the engine checks it independently.
#ifndef VEKOCORE_FILE_CHANGE_H
#define VEKOCORE_FILE_CHANGE_H

#include <sys/stat.h>

#include <string>

namespace vekocore {

// Replaces the file's content by `content` through "<file>.XXXXXX", flushed
// to disk before the rename; the new file gets the old one's mode (and
// owner, where permitted) when `old` is given. False with errno set, and
// *openFailed telling whether the temporary file could not be made.
bool replaceContent(const char *file, const struct stat *old, const std::string &content, bool *openFailed);

} // namespace vekocore

#endif
