// Calls that rewrite several export tables are one step for other
// processes: a writer stopped between two tables (/etc/exports done, the
// rewrite of /etc/exports_veko starting) holds every table's lock, so a second writer of the same share waits for it and the
// tables end agreeing with one of them, never half of each.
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

// Every rename of the process comes here (the library's too).
extern "C" int rename(const char *from, const char *to)
{
    using Rename = int (*)(const char *, const char *);
    static Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    if (g_failRenameTo && strcmp(to, g_failRenameTo) == 0) {
        errno = EPERM;
        return -1;
    }
    return real(from, to);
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

} // namespace
