/*
 * Reads and writes whole files as byte strings. Replacement builds on writeFile and finishes with
 * a rename, and both readers share one path that tells an unreadable file from an empty one.
 */
#include "file_text.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vtest {

void writeFile(const std::string &path, const std::string &content, int mode)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
    out.close();
    // An explicit chmod, because the umask limits the mode at creation and an existing file keeps
    // its old one.
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

void replaceKeepingTimes(const std::string &path, const std::string &content)
{
    struct stat st;
    const std::string next = path + ".next";
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("no " + path);
    writeFile(next, content, st.st_mode & 07777);
    // The times go onto the new file before the rename, so the path never shows the new content
    // with other times.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (utimensat(AT_FDCWD, next.c_str(), times, 0) != 0 || rename(next.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot replace " + path);
}

std::optional<std::string> fileContent(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readFile(const std::string &path) { return fileContent(path).value_or(kMissingFile); }

} // namespace vtest
