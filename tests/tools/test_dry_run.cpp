// The writing commands: --dry-run, which tried apart from the real files
// leaves every file as it was and shows exactly what the same command then
// changes for real, and the fields of their answers.
#include <map>
#include <string>
#include <vector>

#include "kerberos_test.h"
#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::kPacketSize;
using ttest::kUnixPrivilege;
using ttest::Outcome;

// Tries each writing command twice from the same starting state, first with --dry-run and then for
// real, and derives the expected preview from what the real run did to the files. Snapshots taken
// around the runs supply both halves of the proof: the dry run must leave them equal, and the real
// run's differences must equal the announced ones. Because the real run alters the files,
// prepare() has to come before every such pair. Further tests cover the text output, the fields of
// the answers and a user without root's rights.
const char kKeytab[] = "/tmp/nfs.keytab";

// Every file a writing command may change, lock files beside them included.
const std::vector<std::string> kWatched = {
    "/etc/exports",         "/etc/exports_veko",       "/etc/exports_map",      "/etc/idmapd.conf",
    "/etc/exports.lock",    "/etc/exports_veko.lock",  "/etc/idmapd.conf.lock", "/etc/nfs/veko_nfs_conf",
    "/etc/nfs/krb5.conf",   "/etc/nfs/krb5.keytab",    kPacketSize,             kUnixPrivilege,
};

using Files = std::map<std::string, std::string>;

// A file that does not exist is recorded as vtest::kMissingFile, so creating an empty file or
// removing one still counts as a difference.
Files snapshot()
{
    Files files;
    for (const std::string &file : kWatched)
        files[file] = vtest::readFile(file);
    return files;
}

// What `diff -u` makes of a file's change, labelled as the dry run labels it.
std::string diffOf(const std::string &file, const std::string &before, const std::string &after)
{
    // A missing side is compared as an empty file labelled /dev/null, so a created file starts
    // with "--- /dev/null" and a removed one has "+++ /dev/null".
    const bool created = before == vtest::kMissingFile, removed = after == vtest::kMissingFile;
    vtest::writeFile("/tmp/before", created ? "" : before);
    vtest::writeFile("/tmp/after", removed ? "" : after);
    std::string out;
    // The labels replace the names and times of the temporary files, which would otherwise differ
    // from the tool's headers. The exit status is not looked at, since diff returns 1 whenever the
    // files differ.
    vtest::run("diff -u --label " + (created ? std::string("/dev/null") : file) + " --label " +
                   (removed ? std::string("/dev/null") : file) + " /tmp/before /tmp/after",
               &out);
    return out;
}

// Keeps the users and the keytab in SetUp, once per test, and the appliance's files in prepare(),
// which the loops call again for each case.
class ToolDryRun : public ttest::ToolTest {
protected:
    // The command line that runs the tool with these arguments as a user other than root.
    static std::string asNobody(const std::string &args)
    {
        // Clearing the supplementary groups matters as much as the ids: otherwise the process
        // would keep the group rights of the root caller. The result is pasted into a shell line,
        // so the arguments carry their own quotes.
        return "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/vekonfs " + args;
    }

    void SetUp() override
    {
        ToolTest::SetUp();
        ktest::setKerberosSupport(true);
        // The account is created only if it is absent, so one left by an earlier test does no
        // harm. The static map entries need a user that exists.
        ASSERT_EQ(vtest::run("id alice >/dev/null 2>&1 || useradd -M alice"), 0);
        ktest::makeKeytab(kKeytab, {{4, "nfs/nas.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"}});
    }

    // The appliance each case starts from.
    static void prepare()
    {
        // The registry comes first because the tool refuses rules for a path that no share has.
        vtest::writeFile(kShares, "[photo]\npath=/volume1/photo\nreadonly=no\n");
        // A failed ASSERT here returns from prepare() alone; the calling test is marked as failed
        // but goes on.
        ASSERT_EQ(vekonfs("rules set /volume1/photo 'a(rw)' 'b(ro)'").status, 0);
        vtest::writeFile("/etc/idmapd.conf", "[General]\nDomain=localdomain\n[Static]\nalice@EXAMPLE.COM=alice\n");
        // Some cases set exactly these values again, nfsv4=yes here and domain=localdomain above,
        // to get a run that changes nothing.
        vtest::writeFile("/etc/nfs/veko_nfs_conf", "udp_read_size=8192\nudp_write_size=8192\nnfsv4_enable=yes\n"
                                                   "nfs_unix_pri_enable=1\nkerberos_principal=nfs/old@EXAMPLE.COM\n");
        vtest::writeFile("/etc/nfs/krb5.keytab", "an installed keytab\n");
        // Both kernel files start empty, so a text written to them shows up as a difference.
        vtest::writeFile(kPacketSize, "");
        vtest::writeFile(kUnixPrivilege, "");
    }
};

TEST_F(ToolDryRun, ShowsWhatTheRealRunChangesAndWritesNothing)
{
    const char *moved = "[photo]\npath=/volume1/pictures\nreadonly=no\n"; // the registry after a move
    // The statuses cover every outcome: 0 done, 1 nothing found to act on, 2 refused input, 3
    // failure of the system. The same move appears twice, once with the registry already changed
    // and once without.
    const struct {
        const char *args;
        int status;
        const char *registry = nullptr; // the share registry the case needs, if not that of prepare()
    } cases[] = {
        {"rules set /volume1/photo 'c(rw,sec=krb5)'", 0},
        {"rules set /volume1/photo 'c(rw)' --table /etc/exports_veko", 0},
        {"rules add-client /volume1/photo 'b(rw)' 'd'", 0},
        {"rules remove-client /volume1/photo a", 0},
        {"rules remove-client /volume1/photo a b", 0},
        {"rules remove-client /volume1/photo a a", 0},
        {"rules remove-client /volume1/photo nosuch", 1},
        {"rules remove /volume1/photo", 0},
        {"rules remove /volume1/nosuch", 1},
        {"rules set /volume1/photo 'a(bogus)'", 2},
        {"rules set /volume1/nosuch a", 3},
        {"rules move /volume1/photo /volume1/pictures", 0, moved},
        {"rules move /volume1/photo /volume1/pictures", 3},
        {"idmap set domain=example.org nobody-user=nobody", 0},
        {"idmap set domain=localdomain", 0},
        {"idmap set domain=a#b", 2},
        {"idmap static add bob@EXAMPLE.COM=alice", 0},
        {"idmap static remove alice@EXAMPLE.COM", 0},
        {"idmap static remove ghost@EXAMPLE.COM", 1},
        {"idmap set domain=example.org --output /etc/idmapd.other", 0},
        {"service set nfsv4=no statd-port=4000", 0},
        {"service set nfsv4=yes", 0},
        {"service set nfsv4=maybe", 2},
        {"kernel udp 8192 32768", 0},
        {"kernel udp 4095 8192", 2},
        {"kernel unix-privilege off", 0},
        {"kernel apply", 0},
        {"kerberos krb5conf EXAMPLE.ORG", 0},
        {"keytab import /tmp/nfs.keytab", 0},
        {"keytab remove", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        prepare();
        // This has to follow prepare(), whose own "rules set" still needs the share at its old
        // path.
        if (c.registry)
            vtest::writeFile(kShares, c.registry);
        const Files before = snapshot();
        Outcome dry = vekonfs(std::string("--json ") + c.args + " --dry-run");
        EXPECT_EQ(dry.status, c.status) << dry;
        EXPECT_EQ(snapshot(), before);
        // This file is not among the watched ones, so the snapshot comparison would not notice it.
        EXPECT_FALSE(vtest::exists("/etc/idmapd.other"));
        // With exceptions turned off, output that is not JSON gives a discarded value, and the
        // ASSERT below reports it along with the tool's output.
        Json answer = Json::parse(dry.out, nullptr, false);
        ASSERT_TRUE(answer.is_object()) << dry;
        EXPECT_EQ(answer["dry-run"], true) << dry;

        Outcome real = vekonfs(std::string("--json ") + c.args);
        EXPECT_EQ(real.status, c.status) << real;
        // The dry run wraps the document that the real run prints, for failed commands too.
        EXPECT_EQ(answer["result"], Json::parse(real.out, nullptr, false));
        // Status 1 is an answer, not an error: removing the client nosuch carries no "error",
        // while 'a(bogus)' with status 2 does.
        EXPECT_EQ(answer.contains("error"), c.status >= 2) << dry;
        Files after = snapshot();
        // Added after the real run only. It has no entry in before, so it counts as missing there
        // and is reported as created if the command wrote it.
        after["/etc/idmapd.other"] = vtest::readFile("/etc/idmapd.other");
        // The map is walked in path order and JSON arrays compare by position, so the tool must
        // list its changes sorted by path as well.
        Json changes = Json::array(), writes = Json::array();
        for (const auto &[file, now] : after) {
            const std::string was = before.count(file) ? before.at(file) : vtest::kMissingFile;
            // A lock file that the real run creates is not part of the preview; one that existed
            // before is still compared.
            if (now == was || (was == vtest::kMissingFile && file.ends_with(".lock")))
                continue;
            // Files below /proc are reported with the whole text written to them, not as a diff.
            if (file.starts_with("/proc/")) {
                writes.push_back({{"file", file}, {"text", now}});
                continue;
            }
            const char *kind = was == vtest::kMissingFile ? "created" : now == vtest::kMissingFile ? "removed" : "changed";
            changes.push_back({{"file", file}, {"change", kind}, {"diff", diffOf(file, was, now)}});
        }
        EXPECT_EQ(answer["changes"], changes);
        EXPECT_EQ(answer["writes"], writes);
        // prepare() does not remove this file, and the next case expects it to be absent.
        vtest::removeFile("/etc/idmapd.other");
    }
}

// The text form: the diffs, the texts for the kernel, and the last line.
TEST_F(ToolDryRun, PrintsUnifiedDiffsLabelledWithTheRealPaths)
{
    prepare();
    Outcome set = vekonfs("rules add-client /volume1/photo 'c(rw)' --dry-run --table /etc/exports_veko");
    EXPECT_EQ(set.status, 0) << set;
    EXPECT_THAT(set.out, HasSubstr("--- /etc/exports_veko\n+++ /etc/exports_veko\n@@ "));
    EXPECT_THAT(set.out, HasSubstr("\tc(rw,"));
    EXPECT_THAT(set.out, testing::EndsWith("\ndry run: nothing was written\n"));

    Outcome kernel = vekonfs("kernel udp --dry-run 8192 32768");
    EXPECT_EQ(kernel.out, "would write \"8192 32768\" to /proc/fs/nfsd/udppacketsize\ndry run: nothing was written\n");

    // prepare() already set nfsv4=yes, so there is no diff and the closing line is a different
    // one.
    Outcome same = vekonfs("service set nfsv4=yes --dry-run");
    EXPECT_EQ(same.out, "dry run: nothing would change\n");

    // Refused input prints nothing on stdout, not even the closing line of a dry run.
    Outcome refused = vekonfs("idmap set domain=a#b --dry-run");
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");

    // No private namespace to be had (a user in a chroot may not make one): refused, nothing run.
    const Files before = snapshot();
    Outcome denied;
    // Linux refuses a new user namespace to a process inside a chroot, which is how the failure is
    // provoked. The recursive bind makes the whole tree visible below /tmp/root, and unshare keeps
    // that mount away from the rest of the test. The inner command stands within single quotes, so
    // its arguments must not contain any.
    denied.status = vtest::run("unshare --mount sh -c 'mkdir -p /tmp/root && mount --rbind / /tmp/root && "
                               "chroot /tmp/root " + asNobody("rules remove /volume1/photo --dry-run") + "'",
                               &denied.out, &denied.err);
    EXPECT_EQ(denied.status, 3);
    EXPECT_EQ(denied.err, "vekonfs: --dry-run cannot set up a private mount namespace (nothing was run): "
                          "Operation not permitted\n");
    EXPECT_EQ(snapshot(), before);

    vtest::removeFile(kPacketSize); // the server not running: the same failure as for real
    Outcome stopped = vekonfs("kernel udp --dry-run 8192 32768");
    EXPECT_EQ(stopped.status, 3);
    EXPECT_THAT(stopped.err, HasSubstr("the kernel NFS server is not running"));
}

// The answers of one command have the same fields, whatever the outcome.
TEST_F(ToolDryRun, EveryAnswerOfACommandHasTheSameFields)
{
    const std::vector<std::string> rule = {"path", "tables", "key", "call", "clients", "replaced", "found", "missing"};
    const std::vector<std::string> idmap = {"file", "changed", "settings", "not-kept", "found", "missing"};
    const std::vector<std::string> removal = {"path", "tables", "found", "call"};
    const std::vector<std::string> move = {"from", "to", "table", "found", "call"};
    const std::vector<std::string> import = {"keytab", "from", "principal", "found"};
    const std::vector<std::string> service = {"udp-read-size", "udp-write-size", "nfsv4", "unix-privilege", "statd-port",
                                              "nlm-port", "custom-ports", "kerberos-principal", "changed"};
    // The rows refer to the lists above instead of copying them, so those lists must stay alive as
    // long as the table.
    const struct {
        const char *args;
        int status;
        const std::vector<std::string> &fields;
    } cases[] = {
        {"rules set /volume1/photo 'c(rw)'", 0, rule},
        {"rules add-client /volume1/photo 'c(rw)'", 0, rule},
        {"rules remove-client /volume1/photo a", 0, rule},
        {"rules remove-client /volume1/photo a nosuch", 1, rule},
        {"rules remove-client /volume1/photo a b", 0, rule},
        {"rules remove /volume1/photo", 0, removal},
        {"rules remove /volume1/nosuch", 1, removal},
        {"rules move /volume1/nosuch /volume1/other", 1, move},
        {"idmap set domain=example.org", 0, idmap},
        {"idmap set domain=localdomain", 0, idmap},
        {"idmap static remove alice@EXAMPLE.COM ghost@EXAMPLE.COM", 1, idmap},
        {"idmap static remove ghost@EXAMPLE.COM", 1, idmap},
        {"service set nfsv4=no", 0, service},
        {"service set nfsv4=yes", 0, service},
        {"keytab import /tmp/nfs.keytab", 0, import},
        {"keytab import /tmp/none", 1, import},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        prepare();
        Json answer = json(c.args, c.status);
        std::vector<std::string> fields;
        for (const auto &item : answer.items())
            fields.push_back(item.key());
        // The order is free but the set is exact: an extra field fails just as a missing one does.
        EXPECT_THAT(fields, testing::UnorderedElementsAreArray(c.fields)) << answer;
    }
    // A removal of names some of which are not there says which.
    prepare();
    // Client a exists and is removed, yet the status is 1 because x and y are not there; they are
    // named in the order given.
    EXPECT_EQ(json("rules remove-client /volume1/photo x a y", 1)["missing"], Json({"x", "y"}));
    Json partly = json("idmap static remove alice@EXAMPLE.COM ghost@EXAMPLE.COM", 1);
    EXPECT_EQ(partly["changed"], true);
    EXPECT_EQ(partly["missing"], Json({"no static entry ghost@EXAMPLE.COM"}));
}

// A user other than root tries the change in a user namespace of its own,
// with no more rights on the files than it has for real: what it may not
// write it may not write in the dry run either, and what it may is shown.
TEST_F(ToolDryRun, AUsersDryRunMayChangeWhatTheUserMay)
{
    // The same command changes from 3 to 0 once its target is a new file in /tmp, where this user
    // may write.
    const struct {
        const char *args;
        int status;
    } cases[] = {
        {"rules set /volume1/photo 'c(rw)'", 3},
        {"rules set /volume1/photo 'c(rw)' --table /tmp/own-table", 0},
        {"idmap set domain=example.org", 3},
        {"idmap set domain=example.org --output /tmp/own-idmapd.conf", 0},
        {"service set nfsv4=no", 3},
        {"kernel udp 8192 32768", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        prepare();
        const Files before = snapshot();
        Outcome dry, real;
        dry.status = vtest::run(asNobody(std::string(c.args) + " --dry-run"), &dry.out, &dry.err);
        EXPECT_EQ(dry.status, c.status) << dry;
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(vtest::exists("/tmp/own-table") || vtest::exists("/tmp/own-idmapd.conf"));
        real.status = vtest::run(asNobody(c.args), &real.out, &real.err);
        EXPECT_EQ(real.status, c.status) << real;
        // A refusal must read the same in both runs, so the dry run may not add a message of its
        // own.
        EXPECT_EQ(dry.err, real.err);
        // After a refused command neither file exists and nothing is checked here. Otherwise the
        // real run has created one, and the preview must have shown it as new.
        for (const char *own : {"/tmp/own-table", "/tmp/own-idmapd.conf"})
            if (vtest::exists(own)) {
                EXPECT_THAT(dry.out, HasSubstr("--- /dev/null\n+++ " + std::string(own) + "\n"));
                // Removed so that the next case's check that the dry run created nothing starts
                // from a clean /tmp.
                vtest::removeFile(own);
            }
    }
}

} // namespace
