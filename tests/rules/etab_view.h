// The NFS server's own reading of /etc/exports as the differential tests
// compare it: `exportfs -ra` and its parsed view (/var/lib/nfs/etab), and one
// rewrite of a share through the library checked against that view.
#ifndef VEKONFS_TESTS_RULES_ETAB_VIEW_H
#define VEKONFS_TESTS_RULES_ETAB_VIEW_H

#include <functional>
#include <string>
#include <vector>

namespace vtest {

// Runs exportfs -ra; its etab text, and whether it read the whole table
// (exportfs stops at the first entry it rejects).
bool exportAll(std::string *etab, std::string *messages);

// etab's entries in the order it lists them: each ends in ')', so a line
// feed in a host (exportfs writes it as it is) does not split one.
std::vector<std::string> etabEntries(const std::string &etab);

// A host as exportfs shows it for comparison: an IPv4 address (with or
// without a mask) in its usual form, whatever form inet_aton took it in
// (10.0.0.01, 10.0X7), and a name or wildcard in lower case. exportfs
// shows every export to a client with the spelling of its first one, and
// matches names without regard to letter case.
std::string comparedHost(const std::string &host);

// exportfs's view of every share but one: its etab lines, sorted, with every
// line of path `skip` (as etab writes it) left out.
std::vector<std::string> viewOf(const std::string &etab, const std::string &skip);

// A path as etab writes it: blanks and the like escaped as \NNN.
std::string etabPath(const std::string &path);

// How one rewrite went.
struct Outcome {
    enum Kind { kAgreed, kRefused, kSkipped, kDisagreed } kind;
    std::string detail;
    // exportfs's lines of other shares only before and only after the rewrite.
    std::vector<std::string> lost = {}, gained = {};
    std::string after = {}; // etab after a rewrite that was made
};

// One rewrite of `target` in /etc/exports, which holds `table` and which
// exportfs read as `before` (whole, or up to an entry it rejects): a new rule
// for 10.9.9.9, or a removal. Every other share must look the same to
// exportfs afterwards, and a table it read whole must export the new entry,
// or the rewrite must be refused with the table unchanged. `logged` gives the
// lines the library logged since the table was written.
Outcome rewriteOnce(const std::string &table, const std::string &before, bool readWhole, const std::string &target,
                    bool remove, const std::function<std::vector<std::string>()> &logged);

} // namespace vtest

#endif
