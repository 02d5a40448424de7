// Reading a settings file line by line in pieces of fixed size, for the
// stand-ins' lookups in large data files: the memory a lookup needs is that
// of its longest line, however many sections the file has. The lines are
// read with the core library's grammar (core/settings_text.h), compiled
// into each stand-in that reads this way.
#ifndef VEKO_STANDIN_SETTINGS_LINES_H
#define VEKO_STANDIN_SETTINGS_LINES_H

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "descriptor.h"
#include "open_regular.h"
#include "core/settings_text.h"
#include "vekocore.h"

namespace standin {

using SettingsLine = vekocore::settings::Line;
using vekocore::settings::Kind;

// Hands each heading of the file, and each other line for which
// wanted(text, first) holds (`first` the position of its first byte past
// the blanks), to visit(line, text), `text` the line itself (its line end
// included), in the file's order, until visit gives non-zero, which is
// returned; the other lines are passed over unparsed. 0 at the end; a missing file has no lines. -1 with the
// error code in *error when the file is no readable regular file
// (ERR_FILE_OPEN), reading fails (ERR_FILE_READ) or memory runs out
// (ERR_NO_MEMORY).
template <class Wanted, class Visit>
int eachSettingsLine(const char *file, Wanted wanted, Visit visit, int *error) noexcept
{
    struct stat st;
    const vekonfs::Descriptor fd(vekonfs::openRegular(file, O_RDONLY | O_CLOEXEC, &st));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 0;
        *error = ERR_FILE_OPEN;
        return -1;
    }
    try {
        std::string buffer(64u << 10, '\0');
        size_t start = 0, used = 0; // the unread lines lie in [start, used)
        for (bool atEnd = false; !atEnd;) {
            if (start > 0) { // the part of a line left over goes to the front
                memmove(buffer.data(), buffer.data() + start, used - start);
                used -= start;
                start = 0;
            }
            if (used == buffer.size())
                buffer.resize(buffer.size() * 2); // a line longer than the buffer
            const ssize_t n = read(fd.get(), buffer.data() + used, buffer.size() - used);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                *error = ERR_FILE_READ;
                return -1;
            }
            used += static_cast<size_t>(n);
            atEnd = n == 0;
            const std::string_view text(buffer.data(), used);
            while (start < used) {
                const size_t nl = text.find('\n', start);
                if (nl == std::string_view::npos && !atEnd)
                    break;
                const size_t next = nl == std::string_view::npos ? used : nl + 1;
                const std::string_view line = text.substr(start, next - start);
                start = next;
                const size_t first = vekocore::settings::skipBlanks(line, 0, line.size());
                if ((first == line.size() || line[first] != '[') && !wanted(line, first))
                    continue;
                if (const int stop = visit(vekocore::settings::parseLine(line, 0), line))
                    return stop;
            }
        }
    } catch (...) {
        *error = ERR_NO_MEMORY;
        return -1;
    }
    return 0;
}

} // namespace standin

#endif
