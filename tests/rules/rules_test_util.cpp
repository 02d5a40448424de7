/*
 * Installs a parser library where the code under test loads it, collects the trace that library
 * writes, and converts between linked rule records and flat Client values. clientsOf walks a
 * rule's client list into a vector that can be compared whole, while build goes the other way for
 * makeRuleExt and makeRule. The parser and its trace sit at fixed paths, so whatever is installed
 * or traced there is shared by the code that uses these helpers.
 */
#include "rules_test_util.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace vtest {

const char *const kRealParser = VEKONFS_REAL_PARSER;
const char *const kFakeParser = VEKONFS_FAKE_PARSER;
const char *const kFakeNoSet = VEKONFS_FAKE_PARSER_NOSET;
const char *const kFakeNoGet = VEKONFS_FAKE_PARSER_NOGET;
const char *const kFakeNoEnd = VEKONFS_FAKE_PARSER_NOEND;

static const char kTrace[] = "/tmp/fake_exportent.trace";

void useParser(const std::string &library)
{
    namespace fs = std::filesystem;
    const fs::path target = "/lib/libexportent.so";
    const fs::path temp = "/lib/libexportent.so.new";
    // The copy goes to a neighbouring name first, because writing over the target in place would
    // change a library that a process may still have mapped. Both calls throw on failure, so a
    // test does not go on with the previous parser.
    fs::copy_file(library, temp, fs::copy_options::overwrite_existing);
    fs::rename(temp, target);
}

std::vector<std::string> takeTrace()
{
    std::vector<std::string> lines;
    std::ifstream in(kTrace);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Deleting the file makes the next call start from nothing. If no trace was written, the
    // result is an empty vector.
    remove(kTrace);
    return lines;
}

void PrintTo(const Client &c, std::ostream *os)
{
    *os << "{" << c.client << " w" << c.writable << " sq" << c.squash << " sync" << c.sync << " ins" << c.insecure
        << " x" << c.crossmnt << " sys" << c.sys << " k" << c.krb5 << " ki" << c.krb5i << " kp" << c.krb5p << "}";
}

std::vector<Client> clientsOf(const NFSRuleExt *rule)
{
    std::vector<Client> out;
    for (const NFSClientRuleExt *n = rule ? rule->clients : nullptr; n; n = n->next)
        out.push_back({n->client, n->writable, n->squash, n->sync, n->insecure, n->crossmnt, n->secSys, n->secKrb5,
                       n->secKrb5i, n->secKrb5p});
    return out;
}

std::vector<Client> clientsOf(const NFSRule *rule)
{
    std::vector<Client> out;
    for (const NFSClientRule *n = rule ? rule->clients : nullptr; n; n = n->next) {
        Client c;
        c.client = n->client;
        c.writable = n->writable;
        c.squash = n->squash;
        c.sync = n->sync;
        out.push_back(c);
    }
    return out;
}

// Shared by both rule types; fill sets the fields that only one node type has. calloc leaves the
// last next null, which ends the list.
template <typename Rule, typename Node, typename Fill>
static Rule *build(const std::string &path, const std::vector<Client> &clients, Fill fill)
{
    auto *rule = static_cast<Rule *>(calloc(1, sizeof(Rule)));
    if (!rule)
        throw std::bad_alloc();
    snprintf(rule->path, sizeof rule->path, "%s", path.c_str());
    // tail points at the link to fill next: first rule->clients, then each node's next. This keeps
    // the order of the vector without a special case for the first node.
    Node **tail = &rule->clients;
    for (const Client &c : clients) {
        auto *node = static_cast<Node *>(calloc(1, sizeof(Node)));
        if (!node)
            throw std::bad_alloc();
        snprintf(node->client, sizeof node->client, "%s", c.client.c_str());
        node->writable = c.writable;
        node->squash = c.squash;
        node->sync = c.sync;
        fill(node, c);
        *tail = node;
        tail = &node->next;
    }
    return rule;
}

vekonfs::RuleExtPtr makeRuleExt(const std::string &path, const std::vector<Client> &clients)
{
    return vekonfs::RuleExtPtr(build<NFSRuleExt, NFSClientRuleExt>(path, clients, [](NFSClientRuleExt *n, const Client &c) {
        n->insecure = c.insecure;
        n->crossmnt = c.crossmnt;
        n->secSys = c.sys;
        n->secKrb5 = c.krb5;
        n->secKrb5i = c.krb5i;
        n->secKrb5p = c.krb5p;
    }));
}

vekonfs::RulePtr makeRule(const std::string &path, const std::vector<Client> &clients)
{
    return vekonfs::RulePtr(build<NFSRule, NFSClientRule>(path, clients, [](NFSClientRule *, const Client &) {}));
}

} // namespace vtest
