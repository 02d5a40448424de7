/*
 * Converts between linked rule records and plain vectors of Client values. Both makers go through
 * one template that allocates the nodes and copies the fields the two rule kinds share, while a
 * callback adds the rest for the extended kind. The readers copy each node out in chain order, so
 * their results outlive the rule.
 */
#include "rule_records.h"

#include <stdio.h>
#include <stdlib.h>

#include <new>

namespace vtest {

void PrintTo(const Client &c, std::ostream *os)
{
    *os << "{" << c.client << " w" << c.writable << " sq" << c.squash << " sync" << c.sync << " ins" << c.insecure
        << " x" << c.crossmnt << " sys" << c.sys << " k" << c.krb5 << " ki" << c.krb5i << " kp" << c.krb5p << "}";
}

std::vector<Client> clientsOf(const NFSRuleExt *rule)
{
    std::vector<Client> out;
    // A null rule gives an empty vector, just as a rule without clients does.
    for (const NFSClientRuleExt *n = rule ? rule->clients : nullptr; n; n = n->next)
        out.push_back({n->client, n->writable, n->squash, n->sync, n->insecure, n->crossmnt, n->secSys, n->secKrb5,
                       n->secKrb5i, n->secKrb5p});
    return out;
}

std::vector<Client> clientsOf(const NFSRule *rule)
{
    std::vector<Client> out;
    for (const NFSClientRule *n = rule ? rule->clients : nullptr; n; n = n->next) {
        // Fields that are not copied keep Client's defaults, for example sys = 1 and insecure = 0.
        Client c;
        c.client = n->client;
        c.writable = n->writable;
        c.squash = n->squash;
        c.sync = n->sync;
        out.push_back(c);
    }
    return out;
}

// Each node joins the rule as soon as it is made, so that a failed allocation frees what was built.
template <typename RulePtr, typename Node, typename Fill>
static RulePtr build(const std::string &path, const std::vector<Client> &clients, Fill fill)
{
    using Rule = typename RulePtr::element_type;
    // calloc leaves the client list null and unset fields zero, so an empty vector gives a rule
    // with no nodes.
    RulePtr rule(static_cast<Rule *>(calloc(1, sizeof(Rule))));
    if (!rule)
        throw std::bad_alloc();
    // Longer text is cut to the field and still ends in a zero byte; client names below are
    // treated alike.
    snprintf(rule->path, sizeof rule->path, "%s", path.c_str());
    vekonfs::TailAppender<Node> tail(&rule->clients);
    for (const Client &c : clients) {
        auto *node = static_cast<Node *>(calloc(1, sizeof(Node)));
        if (!node)
            throw std::bad_alloc();
        tail.append(node);
        snprintf(node->client, sizeof node->client, "%s", c.client.c_str());
        node->writable = c.writable;
        node->squash = c.squash;
        node->sync = c.sync;
        fill(node, c);
    }
    return rule;
}

vekonfs::RuleExtPtr makeRuleExt(const std::string &path, const std::vector<Client> &clients)
{
    return build<vekonfs::RuleExtPtr, NFSClientRuleExt>(path, clients, [](NFSClientRuleExt *n, const Client &c) {
        n->insecure = c.insecure;
        n->crossmnt = c.crossmnt;
        n->secSys = c.sys;
        n->secKrb5 = c.krb5;
        n->secKrb5i = c.krb5i;
        n->secKrb5p = c.krb5p;
    });
}

vekonfs::RulePtr makeRule(const std::string &path, const std::vector<Client> &clients)
{
    return build<vekonfs::RulePtr, NFSClientRule>(path, clients, [](NFSClientRule *, const Client &) {});
}

} // namespace vtest
