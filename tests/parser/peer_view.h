// A client's settings as the server's parsed view (/var/lib/nfs/etab) shows
// them, and the same settings of a parser record: both brought to one form
// so that the two readers of a table can be compared client by client.
#ifndef VEKONFS_TESTS_PARSER_PEER_VIEW_H
#define VEKONFS_TESTS_PARSER_PEER_VIEW_H

#include <ctype.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "parser_client.h"

namespace ptest {

// A client's settings as option words in a fixed order, the form both views
// are brought to before they are compared.
using View = std::map<std::string, std::string>;

inline std::string flavourWords(bool ro, bool rootSquash, bool allSquash)
{
    return std::string(ro ? "ro" : "rw") + (rootSquash ? ",root_squash" : ",no_root_squash") +
           (allSquash ? ",all_squash" : ",no_all_squash");
}

inline View ourView(const Record &r)
{
    auto bit = [&](int b, const char *set, const char *clear) { return std::string((r.flags & b) ? set : clear); };
    View v;
    v["access"] = bit(EXP_RO, "ro", "rw");
    v["sync"] = bit(EXP_ASYNC, "async", "sync");
    v["hide"] = bit(EXP_NOHIDE, "nohide", "hide");
    v["crossmnt"] = bit(EXP_CROSSMNT, "crossmnt", "nocrossmnt");
    v["secure"] = bit(EXP_INSECURE, "insecure", "secure");
    v["root_squash"] = bit(EXP_ROOT_SQUASH, "root_squash", "no_root_squash");
    v["all_squash"] = bit(EXP_ALL_SQUASH, "all_squash", "no_all_squash");
    v["subtree"] = bit(EXP_NO_SUBTREE_CHECK, "no_subtree_check", "subtree_check");
    v["locks"] = bit(EXP_INSECURE_LOCKS, "insecure_locks", "secure_locks");
    v["acl"] = bit(EXP_NOACL, "no_acl", "acl");
    v["anonuid"] = std::to_string(r.anonUid);
    v["anongid"] = std::to_string(r.anonGid);
    if (r.flags & EXP_FSID)
        v["fsid"] = std::to_string(r.fsid);
    if (r.uuid)
        v["uuid"] = *r.uuid;
    if (r.mountpoint)
        v["mountpoint"] = *r.mountpoint;
    if (r.fslocMethod)
        v[r.fslocMethod == 1 ? "refer" : "replicas"] = r.fslocData.value_or("");
    if (r.squashUids)
        v["squash_uids"] = ranges(*r.squashUids);
    if (r.squashGids)
        v["squash_gids"] = ranges(*r.squashGids);
    std::string sec;
    for (const Flavour &f : r.flavours)
        sec += " " + f.name + ":" +
               flavourWords(f.flags & EXP_RO, f.flags & EXP_ROOT_SQUASH, f.flags & EXP_ALL_SQUASH);
    v["sec"] = sec;
    return v;
}

// One etab option list, e.g. "rw,sync,...,anonuid=65534,anongid=65534,sec=sys,rw,root_squash,no_all_squash".
inline View theirView(const std::string &options)
{
    static const std::map<std::string, std::string> slots = {
        {"ro", "access"},         {"rw", "access"},          {"sync", "sync"},
        {"async", "sync"},        {"hide", "hide"},          {"nohide", "hide"},
        {"crossmnt", "crossmnt"}, {"nocrossmnt", "crossmnt"}, {"secure", "secure"},
        {"insecure", "secure"},   {"root_squash", "root_squash"}, {"no_root_squash", "root_squash"},
        {"all_squash", "all_squash"}, {"no_all_squash", "all_squash"}, {"subtree_check", "subtree"},
        {"no_subtree_check", "subtree"}, {"secure_locks", "locks"}, {"insecure_locks", "locks"},
        {"acl", "acl"},           {"no_acl", "acl"},
    };
    View v;
    std::vector<std::string> flavours; // of the sec= group being read
    std::string groupFlags;
    std::string sec;
    auto endGroup = [&] {
        for (const std::string &f : flavours)
            sec += " " + f + ":" + groupFlags;
        flavours.clear();
        groupFlags.clear();
    };
    std::stringstream in(options);
    std::string word;
    while (std::getline(in, word, ',')) {
        // etab prints the gid ranges as many as the uid ranges: with none of
        // the latter, "squash_gids=" runs into the next option.
        for (const std::string glued : {"squash_uids=", "squash_gids="})
            if (word.starts_with(glued) && word.find('=', glued.size()) != std::string::npos)
                word = word.substr(glued.size());
        size_t eq = word.find('=');
        std::string key = word.substr(0, eq), value = eq == std::string::npos ? "" : word.substr(eq + 1);
        if (key == "sec") {
            endGroup();
            std::stringstream names(value);
            for (std::string n; std::getline(names, n, ':');)
                flavours.push_back(n);
        } else if (!flavours.empty()) {
            groupFlags += (groupFlags.empty() ? "" : ",") + word;
        } else if (slots.count(key)) {
            v[slots.at(key)] = key;
        } else if (key == "fsid") {
            bool number = value.find_first_not_of("-0123456789") == std::string::npos;
            v[number ? "fsid" : "uuid"] = value;
        } else if (key == "mountpoint" || key == "refer" || key == "replicas" || key == "anonuid" ||
                   key == "anongid") {
            v[key] = value;
        } else if (key == "squash_uids" || key == "squash_gids") {
            v[key] = value.find('-') == std::string::npos ? value + "-" + value : value;
        }
        // wdelay, pnfs and the like are kept in no field of the record.
    }
    endGroup();
    v["sec"] = sec;
    return v;
}

inline std::string decodeEscapes(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(text[i + 1])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::string describeView(const View &v)
{
    std::string out;
    for (const auto &[k, value] : v)
        out += (out.empty() ? "" : " ") + k + "=" + value;
    return out;
}

// An export to every host that its line leaves implied: exportfs names it
// with no host, apart from a client "*".
inline const std::string kNoHost = "(no host)";

inline std::string shownHost(const Record &r) { return r.implied ? kNoHost : r.host; }

// "path host" -> view, for every line of etab; a client without a host is kNoHost.
// `hostForm` gives each host the form it is compared in.
inline std::map<std::string, View> etabViews(const std::string &text,
                                             std::string (*hostForm)(const std::string &) = nullptr)
{
    std::map<std::string, View> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Every entry ends in ')': a line feed in its host or a text splits it.
        for (std::string rest; (line.empty() || line.back() != ')') && std::getline(in, rest);)
            line += "\n" + rest;
        size_t tab = line.find('\t'), open = line.find('(', tab);
        if (tab == std::string::npos || open == std::string::npos || line.back() != ')')
            continue;
        std::string host = line.substr(tab + 1, open - tab - 1);
        std::string key =
            decodeEscapes(line.substr(0, tab)) + " " + (host.empty() ? kNoHost : hostForm ? hostForm(host) : host);
        out[key] = theirView(line.substr(open + 1, line.size() - open - 2));
    }
    return out;
}

} // namespace ptest

#endif
