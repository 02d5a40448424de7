// Client rules as people write them, "CLIENT(OPTIONS)" in the option words
// of exports(5), and the same rules shown as text, table rows and JSON.
#ifndef VEKONFS_TOOL_RULE_TEXT_H
#define VEKONFS_TOOL_RULE_TEXT_H

#include <string>
#include <vector>

#include "tool.h"
#include "vekonfs.h"

namespace vekonfs::cli {

enum class ClientParse {
    kOk,
    kBadOptions, // a usage error: unknown or contradictory option words
    kBadClient,  // the client text does not fit the record
};

// Fills a cleared node from "CLIENT" or "CLIENT(WORD,WORD,...)". Words left
// out take the exports(5) defaults: ro, sync, root_squash (anonymous user
// 1025), secure ports, no crossmnt, sec=sys. The squash words mean what
// exports(5) says: all_squash squashes every user whatever root_squash or
// no_root_squash says; of a word and its opposite the last one counts. On
// failure `why` says what is wrong.
ClientParse parseClient(const std::string &text, NFSClientRuleExt *node, std::string *why);

// Whether the node carries a setting that only the extended form holds.
bool needsExtendedForm(const NFSClientRuleExt &node);

// The node's settings as option words that parseClient reads back; the basic
// form leaves out the ports, crossmnt and security words.
std::string optionWords(const NFSClientRuleExt &node, bool basic);

// The anonymous user ids a table holds for a rule's clients, one per client.
using AnonUids = std::vector<int>;

// Table and JSON views of a rule's clients; with `anonUids` they show the
// ids the table holds, not the 1024 or 1025 of the squash mode.
Table clientTable(const NFSRuleExt &rule, bool basic, const AnonUids *anonUids = nullptr);
Json clientsJson(const NFSRuleExt &rule, bool basic, const AnonUids *anonUids = nullptr);

} // namespace vekonfs::cli

#endif
