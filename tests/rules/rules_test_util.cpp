/*
 * Swaps the parser library that the tests load and collects the fake parser's call trace; the
 * parser paths are build-time macros.
 */
#include "rules_test_util.h"

#include <stdio.h>

#include <filesystem>
#include <fstream>

namespace vtest {

const char *const kRealParser = VEKONFS_REAL_PARSER;
const char *const kFakeParser = VEKONFS_FAKE_PARSER;
const char *const kFakeNoSet = VEKONFS_FAKE_PARSER_NOSET;
const char *const kFakeNoGet = VEKONFS_FAKE_PARSER_NOGET;
const char *const kFakeNoEnd = VEKONFS_FAKE_PARSER_NOEND;
const char *const kFakeReports = VEKONFS_FAKE_PARSER_REPORTS;

// Must equal the path that fake_exportent.cpp appends to.
static const char kTrace[] = "/tmp/fake_exportent.trace";

void useParser(const std::string &library)
{
    namespace fs = std::filesystem;
    const fs::path target = "/lib/libexportent.so";
    const fs::path temp = "/lib/libexportent.so.new";
    // Copying beside the target keeps the rename within one directory, so the target name never
    // points at a half-written library.
    fs::copy_file(library, temp, fs::copy_options::overwrite_existing);
    fs::rename(temp, target);
}

std::vector<std::string> takeTrace()
{
    std::vector<std::string> lines;
    std::ifstream in(kTrace);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    remove(kTrace);
    return lines;
}

} // namespace vtest
