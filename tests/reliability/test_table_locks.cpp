// Calls that rewrite several export tables are one step for other
// processes: a writer stopped between two tables (/etc/exports done, the
// rewrite of /etc/exports_veko starting) holds every table's lock, so a second writer of the same share waits for it and the
// tables end agreeing with one of them, never half of each. A writer killed
// among its renames, or one whose undoing fails, leaves a journal from which
// the next call puts every table in order.
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "reliability_test.h"
#include "vekocore.h"

using namespace rtest;

namespace {

// The table whose rewrite, as it starts, stops the process; null: never.
const char *g_stopAt = nullptr;

} // namespace

// The table whose replacement fails; null: none.
const char *g_failRenameTo = nullptr;
// The file whose rename back over its table fails; null: none.
const char *g_failRenameFrom = nullptr;
// The process sends itself g_signalAfterRenames (SIGKILL unless told) right
// after this many renames onto names in /etc beginning with "exports" (the
// journal's and the tables'); 0: never.
int g_killAfterRenames = 0;
int g_signalAfterRenames = SIGKILL;

// Every rename of the process comes here (the library's too).
extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if ((g_failRenameTo && strcmp(to, g_failRenameTo) == 0) || (g_failRenameFrom && strcmp(from, g_failRenameFrom) == 0)) {
        errno = EPERM;
        return -1;
    }
    const int renamed = real(from, to);
    if (renamed == 0 && g_killAfterRenames > 0 && strncmp(to, "/etc/exports", 12) == 0 && --g_killAfterRenames == 0)
        raise(g_signalAfterRenames);
    return renamed;
}

// Every temporary file of the process is made here (the library's too): a
// rewrite of a table starts with its temporary file.
extern "C" FILE *VLIBCFileTempFileOpen(char *nameTemplate)
{
    using Open = FILE *(*)(char *);
    static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "VLIBCFileTempFileOpen"));
    if (g_stopAt && strncmp(nameTemplate, g_stopAt, strlen(g_stopAt)) == 0 &&
        strcmp(nameTemplate + strlen(g_stopAt), "XXXXXX") == 0) {
        g_stopAt = nullptr;
        raise(SIGSTOP);
    }
    return real(nameTemplate);
}

namespace {

class TableLocks : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
        // Expansion units: all three tables hold every share.
        vtest::writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
    }
};

// Whether the child has ended (its status is then in *status).
bool ended(pid_t pid, int *status) { return waitpid(pid, status, WNOHANG) == pid; }

// The share's rule in each table, described.
std::vector<std::string> rulesOf(const std::string &path)
{
    std::vector<std::string> out;
    for (const char *table : {kExports, kVeko, kMap}) {
        NFSRuleExt *rule = nullptr;
        const int found = VEKONFSRuleExtGet(table, path.c_str(), &rule);
        RuleExtPtr owned(rule);
        out.push_back(found == 1 ? describe(rule) : "none (" + std::to_string(found) + ")");
    }
    return out;
}

struct Race {
    const char *name;
    std::function<int()> first;  // stopped as it starts on /etc/exports_veko
    std::function<int()> second; // runs meanwhile
    std::vector<std::string> paths;
};

TEST_F(TableLocks, AWriterStoppedBetweenTablesKeepsTheOthersOut)
{
    const Race races[] = {
        {"two settings of one share",
         [] { return VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {"10.1.1.1"}).get()); },
         [] { return VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {"10.2.2.2"}).get()); },
         {"/volume1/a"}},
        {"a setting during a move",
         [] { return VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/b"); },
         [] { return VEKONFSRuleSetAll("/volume1/a", rule("/volume1/a", {"10.3.3.3"}).get()); },
         {"/volume1/a", "/volume1/b"}},
    };
    for (const Race &race : races) {
        SCOPED_TRACE(race.name);
        furnish();
        vtest::writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
        for (const char *table : {kExports, kVeko, kMap})
            vtest::writeFile(table, tableOf({"/volume1/a"}));

        const pid_t first = startChild([&] {
            g_stopAt = kVeko;
            return race.first() == 0 ? 0 : 1;
        });
        int status = 0;
        ASSERT_EQ(first, waitpid(first, &status, WUNTRACED));
        ASSERT_TRUE(WIFSTOPPED(status)) << "the first writer ended before it reached /etc/exports_veko";

        const pid_t second = startChild([&] { return race.second() == 0 ? 0 : 1; });
        // The second writer either waits for the first one's locks or is done.
        int secondStatus = 0;
        bool secondEnded = false;
        while (!(secondEnded = ended(second, &secondStatus)) && !waitsForALock(second))
            usleep(1000);
        EXPECT_FALSE(secondEnded) << "the second writer ran while the first held the tables";

        kill(first, SIGCONT);
        EXPECT_EQ(0, waitChild(first));
        if (secondEnded)
            EXPECT_EQ(0, WEXITSTATUS(secondStatus));
        else
            EXPECT_EQ(0, waitChild(second));
        log()->take();

        // Every table tells the same story.
        for (const std::string &path : race.paths) {
            SCOPED_TRACE(path);
            const std::vector<std::string> rules = rulesOf(path);
            EXPECT_EQ(rules[0], rules[1]);
            EXPECT_EQ(rules[0], rules[2]);
        }
    }
}

// The last table cannot be replaced: the ones replaced before it get their
// old files back, and nothing is left beside them.
TEST_F(TableLocks, AFailedReplacementPutsTheEarlierTablesBack)
{
    const Files before = snapshot();
    g_failRenameTo = kMap;
    const int set = VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {"10.4.4.4"}).get());
    const int moved = VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/b");
    g_failRenameTo = nullptr;
    EXPECT_EQ(-1, set);
    EXPECT_EQ(-1, moved);
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(0u, lines[0].rfind("nfs_internal_lib failed to rename /etc/exports_map", 0)) << lines[0];
    EXPECT_EQ("nfs_rule_changepath Failed to set path NFS rule from /volume1/a to /volume1/b", lines[2]);
    EXPECT_EQ(difference(before, snapshot()), "");

    // A table that did not exist before is removed again.
    vtest::removeFile(kVeko);
    const Files without = snapshot();
    g_failRenameTo = kMap;
    EXPECT_EQ(-1, VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {"10.4.4.4"}).get()));
    g_failRenameTo = nullptr;
    logged();
    EXPECT_EQ(difference(without, snapshot()), "");
}

const char kJournal[] = "/etc/exports.vekonfs-journal";

// The furnished appliance with expansion units: every change touches all three tables.
void furnishWithExpansionUnits()
{
    furnish();
    vtest::writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
    // The shares' directories, for exportfs to export.
    vtest::run("mkdir -p /volume1/a /volume1/a2 /volume1/b /volume1/ro /volumeUSB1/usb");
}

// What the NFS server's tools make of /etc/exports: exportfs' result, messages and export table.
std::string exportfsView()
{
    vtest::removeFile("/var/lib/nfs/etab");
    std::string out;
    const int status = vtest::run("exportfs -ra", &out);
    return "exit " + std::to_string(status) + ": " + out + "\n" + vtest::readFile("/var/lib/nfs/etab");
}

// Reads one share's rule, as any caller might next; the read settles the tables first.
void readAnyRule()
{
    NFSRuleExt *rule = nullptr;
    EXPECT_EQ(1, VEKONFSRuleExtGet(kExports, "/volume1/b", &rule));
    RuleExtPtr owned(rule);
}

struct Change {
    const char *name;
    std::function<int()> call;
};

const Change kChanges[] = {
    {"a setting", [] { return VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {"10.2.2.2"}).get()); }},
    {"a setting on a GUID-identified disk",
     [] { return VEKONFSRuleExtSetAll("/volumeUSB1/usb", ruleExt("/volumeUSB1/usb", {"10.2.2.2"}).get()); }},
    {"a move",
     [] {
         // The share registry is changed before the tables.
         addShares(1, [](int) { return std::string("/volume1/a2"); });
         return VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/a2");
     }},
};

// A writer killed right after each of its renames (the journal's, then each
// table's; a power cut leaves the same, every earlier rename flushed): the
// next call, a read, finishes the change, and every table is the new one.
TEST_F(TableLocks, TheCallAfterAKilledWriterFinishesItsChange)
{
    int kills = 0, finished = 0;
    for (const Change &change : kChanges) {
        SCOPED_TRACE(change.name);
        furnishWithExpansionUnits();
        ASSERT_EQ(0, change.call());
        const Files changed = snapshot();
        const std::string changedView = exportfsView();
        logged();
        for (int renames = 1; renames <= 4; ++renames) {
            SCOPED_TRACE("killed after rename " + std::to_string(renames));
            furnishWithExpansionUnits();
            const pid_t writer = startChild([&] {
                g_killAfterRenames = renames;
                return change.call() == 0 ? 0 : 1;
            });
            ASSERT_EQ(128 + SIGKILL, waitChild(writer));
            EXPECT_TRUE(vtest::exists(kJournal));
            readAnyRule();
            EXPECT_THAT(logged(), ::testing::ElementsAre("nfs_table_journal Finished the interrupted change of "
                                                         "/etc/exports, /etc/exports_veko, /etc/exports_map "
                                                         "recorded in /etc/exports.vekonfs-journal"));
            const bool whole = difference(changed, snapshot()).empty();
            EXPECT_TRUE(whole) << difference(changed, snapshot());
            EXPECT_EQ(changedView, exportfsView());
            ++kills;
            finished += whole;
        }
    }
    printf("[ figures  ] %d writers killed after a rename (%zu changes x 4 renames): %d left every table new "
           "after one read\n",
           kills, std::size(kChanges), finished);
}

// A change that runs is left alone: a reader while the writer is stopped
// among its renames neither waits for it nor touches its files, and the
// writer then finishes as it would have.
TEST_F(TableLocks, AReaderLeavesARunningChangeAlone)
{
    furnishWithExpansionUnits();
    ASSERT_EQ(0, kChanges[0].call());
    const Files changed = snapshot();
    furnishWithExpansionUnits();
    logged();
    const pid_t writer = startChild([&] {
        g_killAfterRenames = 2; // the journal's and /etc/exports'
        g_signalAfterRenames = SIGSTOP;
        return kChanges[0].call();
    });
    int status = 0;
    ASSERT_EQ(writer, waitpid(writer, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    const Files meanwhile = snapshot();
    readAnyRule();
    EXPECT_EQ(difference(meanwhile, snapshot()), "");
    EXPECT_THAT(logged(), ::testing::ElementsAre());
    kill(writer, SIGCONT);
    EXPECT_EQ(0, waitChild(writer));
    EXPECT_EQ(difference(changed, snapshot()), "");
}

// A writer that dies among its renames while another one waits for the
// tables' locks: the waiting one-table rewrite finishes the change first
// and then makes its own, so neither is lost.
TEST_F(TableLocks, AWriterWaitingForAKilledOneFinishesItsChangeFirst)
{
    furnishWithExpansionUnits();
    ASSERT_EQ(0, kChanges[0].call());
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/b", ruleExt("/volume1/b", {"10.5.5.5"}).get()));
    const Files both = snapshot();
    furnishWithExpansionUnits();
    logged();

    const pid_t first = startChild([&] {
        g_stopAt = kVeko;
        g_killAfterRenames = 2; // the journal's and /etc/exports'
        return kChanges[0].call();
    });
    int status = 0;
    ASSERT_EQ(first, waitpid(first, &status, WUNTRACED));
    ASSERT_TRUE(WIFSTOPPED(status));
    const pid_t second =
        startChild([] { return VEKONFSRuleExtSet(kVeko, "/volume1/b", ruleExt("/volume1/b", {"10.5.5.5"}).get()); });
    while (!waitsForALock(second))
        usleep(1000);
    kill(first, SIGCONT);
    EXPECT_EQ(128 + SIGKILL, waitChild(first));
    EXPECT_EQ(0, waitChild(second));
    EXPECT_THAT(logged(), ::testing::ElementsAre(::testing::StartsWith("nfs_table_journal Finished the interrupted change")));
    EXPECT_EQ(difference(both, snapshot()), "");
}

// A table's rename fails and then putting an earlier table back fails too:
// the undoing stops there with its own code, the journal stays, calls made
// while the disk still refuses read on (and rewrites refuse), and the first
// call once the disk allows it undoes the change.
TEST_F(TableLocks, AFailedUndoIsFinishedByALaterCall)
{
    struct FailedUndo {
        const char *name;
        const char *failTo, *failFrom;
    };
    const FailedUndo cases[] = {
        {"/etc/exports_veko not replaced, /etc/exports not put back", kVeko, "/etc/exports.vekonfs-old"},
        {"/etc/exports_map not replaced, /etc/exports_veko not put back", kMap, "/etc/exports_veko.vekonfs-old"},
    };
    for (const FailedUndo &c : cases) {
        SCOPED_TRACE(c.name);
        furnishWithExpansionUnits();
        const Files before = snapshot();
        logged();
        g_failRenameTo = c.failTo;
        g_failRenameFrom = c.failFrom;
        vtest::clearError();
        EXPECT_EQ(-1, kChanges[0].call());
        g_failRenameTo = nullptr;
        EXPECT_EQ(ERR_TABLES_INCONSISTENT, vtest::lastError());
        std::vector<std::string> lines = logged();
        ASSERT_EQ(3u, lines.size());
        EXPECT_EQ("nfs_internal_lib Export tables left inconsistent: /etc/exports.vekonfs-journal keeps the change "
                  "for the next call to undo",
                  lines[2]);
        EXPECT_TRUE(vtest::exists(kJournal));
        EXPECT_NE(difference(before, snapshot()), "");

        readAnyRule();
        vtest::clearError();
        EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/b", ruleExt("/volume1/b", {"10.5.5.5"}).get()));
        EXPECT_EQ(ERR_TABLES_INCONSISTENT, vtest::lastError());
        lines = logged();
        ASSERT_EQ(4u, lines.size());
        EXPECT_EQ(lines[0], lines[2]);
        EXPECT_EQ(0u, lines[1].rfind("nfs_table_journal Failed to recover the interrupted change of /etc/exports, "
                                     "/etc/exports_veko, /etc/exports_map recorded in /etc/exports.vekonfs-journal",
                                     0))
            << lines[1];
        EXPECT_TRUE(vtest::exists(kJournal));

        g_failRenameFrom = nullptr;
        readAnyRule();
        EXPECT_THAT(logged(), ::testing::ElementsAre("nfs_table_journal Undid the interrupted change of /etc/exports, "
                                                     "/etc/exports_veko, /etc/exports_map recorded in "
                                                     "/etc/exports.vekonfs-journal"));
        EXPECT_EQ(difference(before, snapshot()), "");
    }
}

} // namespace
