#include "oracle.h"

#include <limits.h>
#include <stdlib.h>

#include <map>
#include <set>

#include "peer_view.h"
#include "sandbox_test.h"
#include "write_test_util.h"

namespace dtest {

namespace {

// Whether exportfs said it could not resolve the host or take it as an
// address: it exports nothing to it, and names in the sandbox resolve only
// from /etc/hosts. A host may hold blanks and line feeds.
bool unresolved(const std::string &messages, const std::string &host)
{
    for (const std::string mark : {"Failed to resolve ", "Invalid IP address ", "' for "})
        if (messages.find(mark + host + "\n") != std::string::npos)
            return true;
    return false;
}

// etab shows the gid ranges from memory exportfs never filled, and of the
// uid ranges of several options only the first (etab_view.cpp); the server
// takes neither list.
void dropSquashRanges(std::map<std::string, ptest::View> &views)
{
    for (auto &[client, view] : views) {
        view.erase("squash_uids");
        view.erase("squash_gids");
    }
}

// exportfs shows the path of a directory that exists as realpath() gives
// it (doubled and trailing slashes, "." and ".." taken out), others as written.
std::string shownPath(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? resolved : path;
}

} // namespace

Verdict Oracle::check(const Input &in)
{
    logged_(); // what earlier inputs logged
    vtest::writeFile(vtest::kExports, in.table);
    Verdict v;
    std::string before;
    v.readWhole = vtest::exportAll(&before, &v.messages);

    // The parser's first record of a client is the one exportfs keeps; it
    // ignores a later one as a duplicate, also one that names the same
    // address otherwise (1 and 0.0.0.1), and shows every export to an
    // address with the client's first spelling: both sides are compared in
    // the address's usual form.
    std::map<std::string, ptest::View> ours;
    // The clients not compared: of hosts exportfs cannot find, and those
    // whose host or texts hold a line feed, which etab's lines cannot show.
    std::set<std::string> lost;
    // Such a line's rest reads as a client of its own.
    bool etabSplit = false;
    for (const ptest::Record &r : parser_.read(vtest::kExports).records) {
        const std::string client = shownPath(r.path) + " " + (r.implied ? ptest::kNoHost : vtest::comparedHost(r.host));
        if (!ours.emplace(client, ptest::ourView(r)).second)
            continue;
        const auto feed = [](const std::optional<std::string> &text) {
            return text && text->find('\n') != std::string::npos;
        };
        const bool split = r.host.find('\n') != std::string::npos || feed(r.mountpoint) || feed(r.fslocData) ||
                           feed(r.uuid);
        etabSplit |= split;
        if (split || unresolved(v.messages, r.host))
            lost.insert(client);
    }
    std::map<std::string, ptest::View> theirs = ptest::etabViews(before, vtest::comparedHost);
    dropSquashRanges(ours);
    dropSquashRanges(theirs);
    // etab escapes the locations as it escapes paths; the mount point it
    // shows as it is.
    for (auto &[client, view] : theirs)
        for (auto &[key, value] : view)
            if (key == "refer" || key == "replicas")
                value = ptest::decodeEscapes(value);
    std::set<std::string> clients;
    for (const auto &[client, view] : ours)
        clients.insert(client);
    for (const auto &[client, view] : theirs)
        clients.insert(client);
    for (const std::string &client : clients) {
        if (lost.count(client))
            continue;
        const auto o = ours.find(client), t = theirs.find(client);
        // Past an entry exportfs rejects it reads nothing: the parser's
        // clients there are the rewrite's concern, not the reader's.
        if (t == theirs.end() && !v.readWhole)
            continue;
        if (o == ours.end() && etabSplit)
            continue;
        const std::string mine = o == ours.end() ? "" : ptest::describeView(o->second);
        const std::string its = t == theirs.end() ? "" : ptest::describeView(t->second);
        if (mine != its)
            v.reader.push_back({client, mine, its});
    }
    v.rewrite = vtest::rewriteOnce(in.table, before, v.readWhole, in.target, in.remove, logged_);
    // The share itself is exported as the new rule says, and no more.
    if (v.rewrite.kind == vtest::Outcome::kAgreed && v.readWhole) {
        const std::string own = vtest::etabPath(in.target) + "\t";
        std::string left;
        for (const std::string &line : vtest::etabEntries(v.rewrite.after))
            if (line.starts_with(own) && (in.remove || !line.starts_with(own + "10.9.9.9(")))
                left += line + "\n";
        if (!left.empty())
            v.rewrite = {vtest::Outcome::kDisagreed, "the share keeps entries the rewrite did not write:\n" + left};
    }
    return v;
}

std::string describe(const Input &in, const Verdict &v)
{
    static const char *const kinds[] = {"agreed", "refused", "skipped", "disagreed"};
    std::string out = "changes: " + in.steps + "\nrewrite: " + (in.remove ? "remove " : "set ") + in.target +
                      " 10.9.9.9\ntable:\n" + in.table + "\n---\nexportfs " +
                      (v.readWhole ? "read the whole table" : "stopped at an entry it rejects") + ":\n" + v.messages;
    for (const Difference &d : v.reader)
        out += "reader: " + d.client + "\n  parser:   " + (d.ours.empty() ? "(none)" : d.ours) +
               "\n  exportfs: " + (d.exportfs.empty() ? "(none)" : d.exportfs) + "\n";
    out += std::string("rewrite ") + kinds[v.rewrite.kind] + (v.rewrite.detail.empty() ? "" : ": ") + v.rewrite.detail +
           "\n";
    return out;
}

} // namespace dtest
