// Whole files as strings, for the tests, the benchmarks and the fuzz targets.
#ifndef VEKONFS_TESTS_SUPPORT_FILE_TEXT_H
#define VEKONFS_TESTS_SUPPORT_FILE_TEXT_H

#include <optional>
#include <string>

namespace vtest {

// What readFile gives for a file it cannot open: no content a test writes.
inline constexpr char kMissingFile[] = "<missing>";

// Replaces the file's content (making its directories) and sets its mode;
// throws std::runtime_error when the file cannot be written.
void writeFile(const std::string &path, const std::string &content, int mode = 0644);
// Replaces the file by a rename of a new one holding `content`, with the old
// file's access and modification times; throws std::runtime_error on failure.
void replaceKeepingTimes(const std::string &path, const std::string &content);
// The file's bytes; nothing when it cannot be opened.
std::optional<std::string> fileContent(const std::string &path);
// The same, with kMissingFile for a file it cannot open.
std::string readFile(const std::string &path);

} // namespace vtest

#endif
