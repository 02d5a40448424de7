// Helpers of the rule reading and lookup tests: choosing the parser, its call
// trace, and rule records as comparable values.
#ifndef VEKONFS_TESTS_RULES_RULES_TEST_UTIL_H
#define VEKONFS_TESTS_RULES_RULES_TEST_UTIL_H

#include <ostream>
#include <string>
#include <vector>

#include "rule_chain.h"
#include "vekonfs.h"

namespace vtest {

// Built parsers (paths in the build tree, visible inside the sandbox).
extern const char *const kRealParser;
extern const char *const kFakeParser;   // serves records described in its table (fake_exportent.cpp)
extern const char *const kFakeNoSet;    // the fake without setexportent
extern const char *const kFakeNoGet;    // ... without getexportent
extern const char *const kFakeNoEnd;    // ... without endexportent

// Puts a parser library at /lib/libexportent.so (replaced by a rename).
void useParser(const std::string &library);
// The fake parser's trace lines since the last call ("load", "set T r", "get 0 1", "end", "unload").
std::vector<std::string> takeTrace();

// One client of a rule, every field in one value.
struct Client {
    std::string client;
    int writable = 1, squash = 0, sync = 1;
    int insecure = 0, crossmnt = 0, sys = 1, krb5 = 0, krb5i = 0, krb5p = 0;
    bool operator==(const Client &) const = default;
};
void PrintTo(const Client &c, std::ostream *os);

std::vector<Client> clientsOf(const NFSRuleExt *rule);
// Basic clients carry no ports, cross-mount or flavour fields; those read as the defaults above.
std::vector<Client> clientsOf(const NFSRule *rule);

// malloc'd rules, as the library's callers build them.
vekonfs::RuleExtPtr makeRuleExt(const std::string &path, const std::vector<Client> &clients);
vekonfs::RulePtr makeRule(const std::string &path, const std::vector<Client> &clients);

} // namespace vtest

#endif
