// Rule records for the tests, the benchmarks and the fuzz targets: built as
// the library's callers build them, and read back as comparable values.
#ifndef VEKONFS_TESTS_SUPPORT_RULE_RECORDS_H
#define VEKONFS_TESTS_SUPPORT_RULE_RECORDS_H

#include <ostream>
#include <string>
#include <vector>

#include "rule_chain.h"
#include "vekonfs.h"

namespace vtest {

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

// malloc'd rules with these clients in order, as the library's callers build
// them (a basic rule takes each client's text, access, squash mode and sync).
vekonfs::RuleExtPtr makeRuleExt(const std::string &path, const std::vector<Client> &clients);
vekonfs::RulePtr makeRule(const std::string &path, const std::vector<Client> &clients);

} // namespace vtest

#endif
