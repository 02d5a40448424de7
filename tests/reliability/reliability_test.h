// Helpers of the reliability suites: a furnished appliance, snapshots of the
// files the library keeps, rule records, and runs in child processes.
#ifndef VEKONFS_TESTS_RELIABILITY_TEST_H
#define VEKONFS_TESTS_RELIABILITY_TEST_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rule_records.h"
#include "sandbox_test.h"
#include "vekonfs.h"

namespace rtest {

// ---- Files ---------------------------------------------------------------

struct FileState {
    std::string content;
    int mode = 0;
    // The mark of a table the library wrote (empty: none), put back with
    // the file so that a call meets a marked table as it was. Not compared:
    // a mark only spares the next rewrite the parser, and one that cannot
    // be made is left out.
    std::string mark;
    bool operator==(const FileState &o) const { return content == o.content && mode == o.mode; }
};
// Every file the library keeps: the names in /etc that begin with "exports"
// or "idmapd", everything in /etc/nfs. Lock files (".lock") are left out;
// temporary files are not.
using Files = std::map<std::string, FileState>;

Files snapshot();
// Makes the kept files what the snapshot holds, removing the others.
void restore(const Files &files);
// What differs between two snapshots, for a failure message; empty when equal.
std::string difference(const Files &expected, const Files &actual);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> listDirectory(const std::string &dir);
// The same without lock files.
std::vector<std::string> listWithoutLocks(const std::string &dir);

// ---- The appliance --------------------------------------------------------

extern const char kExports[];
extern const char kVeko[];
extern const char kMap[];
extern const char kIdmapd[];
extern const char kServiceConf[];
extern const char kKrb5Conf[];
extern const char kKeytab[];
extern const char kSourceKeytab[];

// The text of an export table with these shares, one client each, in the
// library's layout.
std::string tableOf(const std::vector<std::string> &paths, const std::string &client = "10.0.0.0/8");

// Shares "a" (/volume1/a), "b" (/volume1/b), "ro" (read-only, /volume1/ro)
// and "usb" (/volumeUSB1/usb, on a GUID-identified disk), users alice and
// bob, and the appliance's files: three export tables, idmapd.conf, the
// service settings, krb5.conf, an installed keytab, a keytab to import at
// kSourceKeytab, the kernel's control files. Expansion units: none.
void furnish();
// Registers more shares, each readable and writable: name i is "s<i>" at path(i).
void addShares(int count, const std::function<std::string(int)> &path);

// ---- Rules ----------------------------------------------------------------

using vekonfs::RuleExtPtr;
using vekonfs::RulePtr;

// A rule with one read-write, unsquashed, synchronous sys client per text.
RuleExtPtr ruleExt(const std::string &path, const std::vector<std::string> &clients);
RulePtr rule(const std::string &path, const std::vector<std::string> &clients);
// "path: client(w s y i c sys krb5 krb5i krb5p) ..." for comparisons.
std::string describe(const NFSRuleExt *rule);
std::string describe(const NFSRule *rule);

// ---- Child processes ----------------------------------------------------

// Runs `body` in a forked child and gives what it returned; a child that
// did not return (a crash, an exit) gives a text that says how it ended.
// `meanwhile`, when given, is called every few milliseconds while the child
// runs (for instance to drain the syslog socket, which a child must not fill).
std::string inChild(const std::function<std::string()> &body, const std::function<void()> &meanwhile = nullptr);

// Starts `body` in a forked child that exits with its result; the child's id.
pid_t startChild(const std::function<int()> &body);
// Waits for a child; its exit status, or 128 + the signal that ended it.
int waitChild(pid_t pid);

// A forked child that runs `body`, hands back its text and then lives on,
// doing nothing, until released (or the end of the scope).
class StayingChild {
public:
    explicit StayingChild(const std::function<std::string()> &body);
    ~StayingChild();
    StayingChild(const StayingChild &) = delete;
    StayingChild &operator=(const StayingChild &) = delete;
    const std::string &report() const { return report_; }
    // Ends the child: its exit status, as waitChild gives it.
    int release();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    std::string report_;
};

// In a child: takes the lock that the library's writers of `file` take
// ("<file>.lock", flock); "locked" or what failed.
std::string holdLockOf(const std::string &file);
// Whether nobody holds the lock of `file` (tried from a descriptor of its own).
bool lockIsFree(const std::string &file);
// Whether the process waits for a lock (a "->" line of /proc/locks names it).
bool waitsForALock(pid_t pid);

} // namespace rtest

#endif
