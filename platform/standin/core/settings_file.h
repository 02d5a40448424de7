// The settings-file engine's reading side for the other units of the core
// library; it reports failures through *error and leaves the error state alone.
#ifndef VEKOCORE_SETTINGS_FILE_H
#define VEKOCORE_SETTINGS_FILE_H

#include <stddef.h>

namespace vekocore {

// Copies the value of `key` (cut to size - 1, terminated) from the section
// named `section`, or from the lines before the first heading when `section`
// is null. 1 found, 0 absent, -1 failure with the error code in *error
// (ERR_FILE_OPEN also for a missing file).
int settingsValue(const char *file, const char *section, const char *key, char *buf, size_t size,
                  int *error) noexcept;

} // namespace vekocore

#endif
