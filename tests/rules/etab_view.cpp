#include "etab_view.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <iterator>
#include <sstream>

#include "rule_records.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

namespace vtest {

// etab lists flavours in groups of equal flags, bits the server takes only
// from the entry included, and shows the access, squash and port words of
// each group: "sec=a:b,ro,...,sec=c,rw,..." is given as "sec=a,ro,...,sec=b,
// ro,...,sec=c,rw,...", flavour by flavour in their order.
static std::string flavoursApart(const std::string &line)
{
    const size_t first = line.find(",sec=");
    if (first == std::string::npos)
        return line;
    std::string out = line.substr(0, first);
    const std::string rest = line.substr(first + 1, line.size() - first - 2); // without ")"
    size_t at = 0;
    while (at < rest.size()) {
        size_t next = rest.find(",sec=", at);
        if (next == std::string::npos)
            next = rest.size();
        const std::string group = rest.substr(at + 4, next - at - 4); // after "sec="
        const size_t comma = group.find(',');
        const std::string names = group.substr(0, comma);
        const std::string words = comma == std::string::npos ? "" : group.substr(comma);
        std::stringstream list(names);
        for (std::string name; std::getline(list, name, ':');)
            out += ",sec=" + name + words;
        at = next + 1;
    }
    return out + ")";
}

std::string comparedHost(const std::string &host)
{
    const size_t slash = host.find('/');
    const std::string address = host.substr(0, slash);
    in_addr a;
    if (!address.empty() && address.find_first_not_of("0123456789.xXabcdefABCDEF") == std::string::npos &&
        inet_aton(address.c_str(), &a))
        return inet_ntoa(a) + (slash == std::string::npos ? "" : host.substr(slash));
    std::string out = host;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return out;
}

// Where the option list of an etab entry opens (it always starts with the
// access), or npos while `text` does not end in one. A value in the list may
// hold '(' and line feeds of its own, a host ')' and line feeds.
static size_t optionListAt(const std::string &text)
{
    if (text.empty() || text.back() != ')')
        return std::string::npos;
    const size_t tab = text.find('\t');
    const size_t rw = text.find("(rw,", tab), ro = text.find("(ro,", tab);
    return tab == std::string::npos ? std::string::npos : std::min(rw, ro);
}

std::vector<std::string> etabEntries(const std::string &etab)
{
    std::vector<std::string> out;
    std::stringstream in(etab);
    for (std::string line; std::getline(in, line);) {
        // A host may hold line feeds and ')' of its own: the entry ends with its option list.
        for (std::string rest; optionListAt(line) == std::string::npos && std::getline(in, rest);)
            line += "\n" + rest;
        out.push_back(line);
    }
    return out;
}

// A client written without a host is exported to every host, as "*".
std::vector<std::string> viewOf(const std::string &etab, const std::string &skip)
{
    std::vector<std::string> out;
    for (std::string line : etabEntries(etab)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        if (line.compare(0, tab, skip) == 0)
            continue;
        if (line.compare(tab + 1, 1, "(") == 0)
            line.insert(tab + 1, "*");
        const size_t open = optionListAt(line);
        if (open != std::string::npos && open > tab)
            line.replace(tab + 1, open - tab - 1, comparedHost(line.substr(tab + 1, open - tab - 1)));
        // exportfs shows squash ranges from memory it does not keep in step
        // with the table (the gid ranges up to the count of uid ranges, an
        // open range as it last read one); the server takes neither list.
        const size_t ranges = std::min(line.find(",squash_uids="), line.find(",squash_gids="));
        if (ranges != std::string::npos)
            line.erase(ranges, line.find(",anonuid=", ranges) - ranges);
        out.push_back(flavoursApart(line));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string etabPath(const std::string &path)
{
    std::string out;
    char esc[8];
    for (unsigned char c : path) {
        if (c <= 0x20 || c == '"' || c == '#' || c == '\\' || c == 0x7F) {
            snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool exportAll(std::string *etab, std::string *messages)
{
    removeFile("/var/lib/nfs/etab");
    run("exportfs -ra", messages);
    *etab = exists("/var/lib/nfs/etab") ? readFile("/var/lib/nfs/etab") : "";
    return messages->find("syntax error") == std::string::npos &&
           messages->find("unknown keyword") == std::string::npos && messages->find("bad ") == std::string::npos &&
           messages->find("expected client") == std::string::npos &&
           messages->find("path name ") == std::string::npos && messages->find("unknown flavor") == std::string::npos;
}

static std::string lines(const std::vector<std::string> &list)
{
    std::string out;
    for (const std::string &l : list)
        out += l + "\n";
    return out;
}

Outcome rewriteOnce(const std::string &table, const std::string &before, bool readWhole, const std::string &target,
                    bool remove, const std::function<std::vector<std::string>()> &logged)
{
    auto rule = makeRuleExt(target, {{"10.9.9.9"}});
    const int result =
        remove ? VEKONFSRuleRemove(kExports, target.c_str()) : VEKONFSRuleExtSet(kExports, target.c_str(), rule.get());
    const std::string written = readFile(kExports);
    if (result != 0) {
        if (written != table)
            return {Outcome::kDisagreed, "refused, but the table changed:\n" + written};
        // What could not be kept, from the rewrite's log line.
        for (const std::string &line : logged()) {
            const size_t of = line.find(" of /");
            const size_t what = line.find(": ");
            if (line.rfind("nfs_internal_lib", 0) == 0 && what != std::string::npos)
                return {Outcome::kRefused,
                        line.find("client entry would be longer") != std::string::npos ? "a client word too long"
                        : line.find("default options would be longer") != std::string::npos
                            ? "a default word too long"
                            : line.substr(what + 2, of == std::string::npos ? std::string::npos : of - what - 2)};
        }
        return {Outcome::kRefused, "?"};
    }
    std::string after, messages;
    const bool read = exportAll(&after, &messages);
    const std::string skip = etabPath(target);
    const std::vector<std::string> was = viewOf(before, skip), is = viewOf(after, skip);
    if ((readWhole && !read) || was != is) {
        Outcome o{Outcome::kDisagreed, ""};
        std::set_difference(was.begin(), was.end(), is.begin(), is.end(), std::back_inserter(o.lost));
        std::set_difference(is.begin(), is.end(), was.begin(), was.end(), std::back_inserter(o.gained));
        o.detail = "written:\n" + written + "\nexportfs:\n" + messages + "\nonly before:\n" + lines(o.lost) +
                   "only after:\n" + lines(o.gained);
        return o;
    }
    if (readWhole && !remove && after.find(skip + "\t10.9.9.9(") == std::string::npos)
        return {Outcome::kDisagreed, "the new entry is not exported:\n" + after};
    return {Outcome::kAgreed, "", {}, {}, after};
}

} // namespace vtest
