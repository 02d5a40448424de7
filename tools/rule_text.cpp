/*
 * Turns client rules between text and the library's node records. parseClient cuts the text at its
 * parenthesis, fills the node with defaults and lets parseOptions change them word by word. In the
 * other direction optionWords, clientTable and clientsJson read nodes, sharing squashWords for the
 * squash mode and flavourNames for the security flavours. The two views also walk the rule's
 * linked list and match each client by position with the anonymous ids found in the table, which
 * then replace the id that the mode implies.
 */
#include "rule_text.h"

#include <stdlib.h>

#include <string.h>

#include <sstream>

namespace vekonfs::cli {

namespace {

// The node's field for an RPC security flavour number of rgFlavMap.
template <typename Node> auto flavourField(Node *node, int number) -> decltype(&node->secSys)
{
    // Templated on the node so that the same lookup yields a const pointer for flavourNames and a
    // writable one for parseOptions. A number without a field gives null.
    switch (number) {
    case 1:
        return &node->secSys;
    case 390003:
        return &node->secKrb5;
    case 390004:
        return &node->secKrb5i;
    case 390005:
        return &node->secKrb5p;
    default:
        return nullptr;
    }
}

// The names of the flavours the node accepts, in the library's order.
std::vector<std::string> flavourNames(const NFSClientRuleExt &node)
{
    std::vector<std::string> names;
    // The flavour map ends at a row whose name is null. Rows for which the node has no field are
    // passed over.
    for (const NFSFlavMapEntry *row = rgFlavMap; row->name; ++row) {
        const int *field = flavourField(&node, row->number);
        if (field && *field == 1)
            names.emplace_back(row->name);
    }
    return names;
}

// The separator goes in only once the text has content, so {"rw", "sync"} with "," gives "rw,sync"
// and an empty list gives an empty text.
std::string join(const std::vector<std::string> &parts, const char *sep)
{
    std::string text;
    for (const auto &part : parts)
        text += (text.empty() ? "" : sep) + part;
    return text;
}

// Keeps empty parts, so that a stray separator reaches the caller as an empty word and is refused
// there. An empty text gives no parts at all.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep))
        parts.push_back(part);
    // getline reports nothing after a final separator: "rw," would come out as {"rw"} alone. The
    // empty part added here makes it {"rw", ""}.
    if (!text.empty() && text.back() == sep)
        parts.emplace_back();
    return parts;
}

// What the root_squash and all_squash switches come down to, before squashMode joins the anonymous
// id to it.
enum class SquashKind { kNone, kRoot, kAll };

// The library has one mode for each pairing of kind and id. 1024 selects its own modes, any other
// id the 1025 ones, and kNone ignores the id.
int squashMode(SquashKind kind, int anonUid)
{
    switch (kind) {
    case SquashKind::kNone:
        return NFS_SQUASH_NONE;
    case SquashKind::kRoot:
        return anonUid == 1024 ? NFS_SQUASH_ROOT_1024 : NFS_SQUASH_ROOT_1025;
    case SquashKind::kAll:
        return anonUid == 1024 ? NFS_SQUASH_ALL_1024 : NFS_SQUASH_ALL_1025;
    }
    return NFS_SQUASH_NONE;
}

// The inverse of squashMode, in words. Both squashShown and clientsJson rely on the form
// "WORD,anonuid=N", with the comma right after the squash word. A mode not listed here is shown by
// its number.
std::string squashWords(int squash)
{
    switch (squash) {
    case NFS_SQUASH_NONE:
        return "no_root_squash";
    case NFS_SQUASH_ROOT_1024:
        return "root_squash,anonuid=1024";
    case NFS_SQUASH_ROOT_1025:
        return "root_squash,anonuid=1025";
    case NFS_SQUASH_ALL_1024:
        return "all_squash,anonuid=1024";
    case NFS_SQUASH_ALL_1025:
        return "all_squash,anonuid=1025";
    default:
        return "squash=" + std::to_string(squash);
    }
}

// Parses the words between the parentheses into the node.
ClientParse parseOptions(const std::string &options, NFSClientRuleExt *node, std::string *why)
{
    // As in exports(5): root_squash and no_root_squash set one switch,
    // all_squash and no_all_squash another, the last word of each pair
    // winning; all_squash squashes every user, root included, whatever the
    // first switch says.
    bool rootSquash = true;
    // The squash words are only collected in these locals and turned into a mode after the loop,
    // because the kind and the id may come in either order: "anonuid=1024,all_squash" equals
    // "all_squash,anonuid=1024".
    bool allSquash = false;
    int anonUid = 1025;
    bool anonUidGiven = false;
    // Empty parentheses give no words and leave the defaults as they are. An empty word, as in
    // "rw,,sync", matches no branch and is refused as unknown.
    for (const std::string &word : split(options, ',')) {
        if (word == "rw" || word == "ro") {
            node->writable = word == "rw";
        } else if (word == "sync" || word == "async") {
            node->sync = word == "sync";
        } else if (word == "no_root_squash" || word == "root_squash") {
            rootSquash = word == "root_squash";
        } else if (word == "all_squash" || word == "no_all_squash") {
            // The id words are compared whole in the next branch, ahead of the "anonuid=" prefix
            // test further down, which therefore catches just the ids that are not supported.
            allSquash = word == "all_squash";
        } else if (word == "anonuid=1024" || word == "anonuid=1025") {
            anonUid = word == "anonuid=1024" ? 1024 : 1025;
            anonUidGiven = true;
        } else if (word == "insecure" || word == "secure") {
            node->insecure = word == "insecure";
        } else if (word == "crossmnt") {
            node->crossmnt = 1;
        } else if (word.rfind("sec=", 0) == 0) {
            // A sec= word states the whole set, so the sys default and any earlier sec= are
            // dropped first. "sec=krb5:krb5p" leaves secSys at 0, and of two sec= words the later
            // one counts.
            node->secSys = node->secKrb5 = node->secKrb5i = node->secKrb5p = 0;
            std::vector<std::string> names = split(word.substr(4), ':');
            if (names.empty()) {
                *why = "sec= needs at least one security flavour";
                return ClientParse::kBadOptions;
            }
            for (const std::string &name : names) {
                const NFSFlavMapEntry *row = rgFlavMap;
                // Stops at the matching row or at the null name that ends the map, and the latter
                // means an unknown flavour. The empty name from "sec=sys:" ends up there too.
                while (row->name && name != row->name)
                    ++row;
                if (!row->name) {
                    *why = "unknown security flavour '" + name + "' (sys, krb5, krb5i, krb5p)";
                    return ClientParse::kBadOptions;
                }
                *flavourField(node, row->number) = 1;
            }
        } else if (word == "no_wdelay" || word == "insecure_locks" || word == "anongid=100") {
            // written on every entry by the library; nothing to choose
        } else if (word.rfind("anonuid=", 0) == 0) {
            *why = "anonuid must be 1024 or 1025";
            return ClientParse::kBadOptions;
        } else {
            *why = "unknown option word '" + word + "'";
            return ClientParse::kBadOptions;
        }
    }
    // all_squash is tested first, so "all_squash,no_root_squash" still gives kAll.
    const SquashKind squash = allSquash ? SquashKind::kAll : rootSquash ? SquashKind::kRoot : SquashKind::kNone;
    // Without squashing there is no mode that could hold 1024, so the word would be lost silently.
    // An explicit anonuid=1025 is the default id and is let through.
    if (squash == SquashKind::kNone && anonUidGiven && anonUid != 1025) {
        *why = "anonuid=1024 needs root_squash or all_squash";
        return ClientParse::kBadOptions;
    }
    node->squash = squashMode(squash, anonUid);
    return ClientParse::kOk;
}

} // namespace

// A failure over the parentheses or the client's length leaves the node untouched, but one from
// parseOptions can leave it half changed. The node is meaningful only after kOk.
ClientParse parseClient(const std::string &text, NFSClientRuleExt *node, std::string *why)
{
    std::string client = text;
    std::string options;
    size_t open = text.find('(');
    if (open != std::string::npos) {
        // The first closing parenthesis must also be the last character. That refuses "host(rw",
        // "host(rw)x" and "host(rw)(ro)" alike.
        if (text.back() != ')' || text.find(')') != text.size() - 1) {
            *why = "'" + text + "': the options must end the text, in one pair of parentheses";
            return ClientParse::kBadOptions;
        }
        client = text.substr(0, open);
        // Leaves out both parentheses: for "host(rw)" the size is 8 and open is 4, so 2 characters
        // are taken from position 5.
        options = text.substr(open + 1, text.size() - open - 2);
    }
    // Which texts may stand in an export table is the library's to judge;
    // the record only has to hold the text.
    if (client.size() >= NFS_CLIENT_SIZE) {
        *why = "'" + client.substr(0, 40) + "...': the client is longer than 1023 bytes";
        // A client of exactly NFS_CLIENT_SIZE bytes is refused as well, since the terminating NUL
        // needs the last byte of the array.
        return ClientParse::kBadClient;
    }
    // Clearing comes before anything is filled in. It gives the defaults that are zero (ro,
    // secure, no crossmnt, no Kerberos flavour) and wipes the next link, so a node that is already
    // in a list must be linked again afterwards.
    memset(node, 0, sizeof *node);
    memcpy(node->client, client.c_str(), client.size() + 1);
    node->sync = 1;
    node->secSys = 1;
    node->squash = NFS_SQUASH_ROOT_1025;
    if (open == std::string::npos)
        return ClientParse::kOk;
    ClientParse result = parseOptions(options, node, why);
    if (result != ClientParse::kOk)
        *why = "'" + text + "': " + *why;
    // parseOptions names just the offending word, so the full client text has been put in front of
    // its message to tell which of several clients was wrong.
    return result;
}

bool needsExtendedForm(const NFSClientRuleExt &node)
{
    // The basic form can stand for sys alone. A node with no flavour set therefore counts as
    // extended too.
    bool sysOnly = node.secSys == 1 && !node.secKrb5 && !node.secKrb5i && !node.secKrb5p;
    return node.insecure || node.crossmnt || !sysOnly;
}

std::string optionWords(const NFSClientRuleExt &node, bool basic)
{
    // Access, writes and squash come first in both forms. A node with parseClient's defaults gives
    // "ro,sync,root_squash,anonuid=1025,sec=sys", and the basic form stops before sec=.
    std::vector<std::string> words = {node.writable ? "rw" : "ro", node.sync ? "sync" : "async",
                                      squashWords(node.squash)};
    if (!basic) {
        if (node.insecure)
            words.emplace_back("insecure");
        if (node.crossmnt)
            words.emplace_back("crossmnt");
        std::vector<std::string> flavours = flavourNames(node);
        if (!flavours.empty())
            words.push_back("sec=" + join(flavours, ":"));
    }
    return join(words, ",");
}

// The squash words of a client, with the anonymous user id the table holds where it is known.
static std::string squashShown(const NFSClientRuleExt &node, const AnonUids *anonUids, size_t index)
{
    std::string words = squashWords(node.squash);
    // The mode's own words stand when no ids were passed, when the list is too short for this
    // client, or when nobody is squashed and there is no id to show.
    if (!anonUids || index >= anonUids->size() || node.squash == NFS_SQUASH_NONE)
        return words;
    // Cuts the mode's id off at the comma and adds the table's: root_squash,anonuid=1025 with 1030
    // in the table becomes root_squash,anonuid=1030.
    return words.substr(0, words.find(',')) + ",anonuid=" + std::to_string((*anonUids)[index]);
}

Table clientTable(const NFSRuleExt &rule, bool basic, const AnonUids *anonUids)
{
    std::vector<std::string> header = {"CLIENT", "ACCESS", "WRITES", "SQUASH"};
    // The three extra columns must be added under the same condition, and in the same order, as
    // the cells in the loop below.
    if (!basic)
        header.insert(header.end(), {"PORTS", "CROSSMNT", "SEC"});
    Table table(header);
    size_t index = 0;
    // The index advances with every node, because a client and its anonymous id are matched by
    // position alone.
    for (const NFSClientRuleExt *c = rule.clients; c; c = c->next, ++index) {
        std::vector<std::string> row = {c->client, c->writable ? "rw" : "ro", c->sync ? "sync" : "async",
                                        squashShown(*c, anonUids, index)};
        if (!basic) {
            std::string flavours = join(flavourNames(*c), ":");
            row.insert(row.end(), {c->insecure ? "insecure" : "secure", yesNo(c->crossmnt),
                                   flavours.empty() ? "-" : flavours});
        }
        table.add(row);
    }
    return table;
}

Json clientsJson(const NFSRuleExt &rule, bool basic, const AnonUids *anonUids)
{
    Json clients = Json::array();
    size_t index = 0;
    for (const NFSClientRuleExt *c = rule.clients; c; c = c->next, ++index) {
        // The squash word and the anonymous user as the table holds them, where it is known;
        // the option text shows the same, so that the two never disagree.
        const std::string squash = squashShown(*c, anonUids, index);
        const size_t comma = squash.find(',');
        Json anonuid;
        // In "root_squash,anonuid=1030" the comma is at 11 and the digits start at 20, nine
        // further on. For no_root_squash there is no comma and anonuid stays null.
        if (comma != std::string::npos && squash.compare(comma + 1, 8, "anonuid=") == 0)
            anonuid = atoi(squash.c_str() + comma + 9);
        std::string options = optionWords(*c, basic);
        // optionWords has put squashWords() of this same mode into the text in both forms, so the
        // search finds it. Replacing that stretch leaves the other words as they were.
        options.replace(options.find(squashWords(c->squash)), squashWords(c->squash).size(), squash);
        // Every field is there in both forms; what the basic form does not hold is null.
        Json client = {{"client", c->client},
                       {"writable", c->writable != 0},
                       {"sync", c->sync != 0},
                       {"squash", squash.substr(0, comma)},
                       {"anonuid", anonuid},
                       {"insecure", basic ? Json() : Json(c->insecure != 0)},
                       {"crossmnt", basic ? Json() : Json(c->crossmnt != 0)},
                       {"sec", basic ? Json() : Json(flavourNames(*c))},
                       {"options", options}};
        clients.push_back(client);
    }
    return clients;
}

} // namespace vekonfs::cli
