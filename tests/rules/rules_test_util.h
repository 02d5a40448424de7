// Helpers of the rule reading and lookup tests: choosing the parser and its
// call trace (rule records as values: rule_records.h of the test support).
#ifndef VEKONFS_TESTS_RULES_RULES_TEST_UTIL_H
#define VEKONFS_TESTS_RULES_RULES_TEST_UTIL_H

#include <string>
#include <vector>

#include "rule_records.h"

namespace vtest {

// Built parsers (paths in the build tree, visible inside the sandbox).
extern const char *const kRealParser;
extern const char *const kFakeParser;   // serves records described in its table (fake_exportent.cpp)
extern const char *const kFakeNoSet;    // the fake without setexportent
extern const char *const kFakeNoGet;    // ... without getexportent
extern const char *const kFakeNoEnd;    // ... without endexportent
extern const char *const kFakeReports;  // ... with exportentreported, so that reads may keep snapshots

// Puts a parser library at /lib/libexportent.so (replaced by a rename).
void useParser(const std::string &library);
// The fake parser's trace lines since the last call ("load", "set T r", "get 0 1", "end", "unload").
std::vector<std::string> takeTrace();

} // namespace vtest

#endif
