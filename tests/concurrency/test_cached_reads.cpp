// Cached reads against uncached ones, through the real parser. The twin
// of the table holds the same bytes with a modification time in the
// future, so no read of it ever trusts a snapshot; every read of the table
// must answer, and log, as the twin's read does. Other processes change the
// table meanwhile: renames over it, writes in place of the same size, times
// set back, and the library's own rewrites.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rule_records.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using vtest::Client;
using vtest::clientsOf;

namespace {

const char kTable[] = "/etc/exports_veko";
const char kTwin[] = "/etc/exports_twin";
constexpr int kShares = 40;

// One read's answer as text, so that answers compare and print whole.
std::string answerOf(const char *table, const std::string &target)
{
    NFSRuleExt *rule = nullptr;
    const int result = VEKONFSRuleExtGet(table, target.c_str(), &rule);
    vekonfs::RuleExtPtr owner(rule);
    std::string text = std::to_string(result);
    if (result == 1)
        text += " " + std::string(rule->path) + " " + testing::PrintToString(clientsOf(rule));
    return text;
}

std::string everyShare(const char *table)
{
    std::string text;
    const int result = VEKONFSRuleExtGetAll(
        table,
        [](const NFSRuleExt *rule, void *out) {
            *static_cast<std::string *>(out) += std::string(rule->path) + testing::PrintToString(clientsOf(rule));
            return 0;
        },
        &text);
    return std::to_string(result) + text;
}

std::vector<std::string> targets()
{
    std::vector<std::string> t{"/volume1/none"};
    for (int i = 0; i < kShares; i += 3)
        t.push_back("/volume1/s" + std::to_string(100 + i));
    return t;
}

// Every target's answer and every share, as one text.
std::string wholeAnswer(const char *table)
{
    std::string text;
    for (const std::string &t : targets())
        text += answerOf(table, t) + "\n";
    return text + everyShare(table);
}

// Version k of the table: every version has the same size, lines of the same length.
std::string version(int k)
{
    std::string text;
    for (int i = 0; i < kShares; ++i) {
        const unsigned bits = (k * 2654435761u + i * 40503u) >> 7;
        const std::string share = "/volume1/s" + std::to_string(100 + i);
        text += share + " host" + "ab"[bits & 1] + std::to_string(100 + i) + "(" + ((bits & 2) ? "ro" : "rw") +
                ",sync,root_squash,anonuid=" + ((bits & 4) ? "1024" : "1025") + ")\n";
        if (i % 5 == 0) // a second entry of the share further down
            text += share + " 10.0.0." + std::to_string(100 + (bits & 7)) + "(rw,sync,no_root_squash,sec=krb5)\n";
    }
    return text;
}

timespec plus(timespec t, double s)
{
    const double at = t.tv_sec + t.tv_nsec / 1e9 + s;
    t.tv_sec = static_cast<time_t>(at);
    t.tv_nsec = static_cast<long>((at - t.tv_sec) * 1e9);
    return t;
}

timespec now()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

void writeAll(int fd, const std::string &text)
{
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
}

// The ways another process changes the table to `text`.
using Change = std::function<void(const std::string &text)>;
struct Way {
    const char *name;
    Change change;
};
const Way kWays[] = {
    {"rename over",
     [](const std::string &text) {
         vtest::writeFile("/etc/exports_veko.next", text);
         ASSERT_EQ(rename("/etc/exports_veko.next", kTable), 0);
     }},
    {"written in place",
     [](const std::string &text) {
         const int fd = open(kTable, O_WRONLY);
         ASSERT_GE(fd, 0);
         writeAll(fd, text);
         close(fd);
     }},
    {"written in place, times set back",
     [](const std::string &text) {
         struct stat st;
         ASSERT_EQ(stat(kTable, &st), 0);
         const int fd = open(kTable, O_WRONLY);
         ASSERT_GE(fd, 0);
         writeAll(fd, text);
         const timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(futimens(fd, times), 0);
         close(fd);
     }},
    {"renamed over with the old times", [](const std::string &text) { vtest::replaceKeepingTimes(kTable, text); }},
};

// Runs `work` in a child process and waits for it.
void inChild(const std::function<void()> &work)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        work();
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The twin takes the table's bytes, with a modification time an hour ahead.
void copyToTwin()
{
    vtest::writeFile(kTwin, vtest::readFile(kTable));
    const timespec times[2] = {{0, UTIME_OMIT}, plus(now(), 3600)};
    ASSERT_EQ(utimensat(AT_FDCWD, kTwin, times, 0), 0);
}

// Waits until the table is old enough for a pass to keep its snapshot.
void settle()
{
    struct stat st;
    ASSERT_EQ(stat(kTable, &st), 0);
    const timespec newest = st.st_ctim.tv_sec > st.st_mtim.tv_sec ? st.st_ctim : st.st_mtim;
    const timespec ready = plus(newest, 0.1);
    for (timespec t = now(); t.tv_sec < ready.tv_sec || (t.tv_sec == ready.tv_sec && t.tv_nsec < ready.tv_nsec);
         t = now())
        usleep(10 * 1000);
}

class CachedReads : public vtest::SandboxTest {
protected:
    // The table's answer must be the twin's, and so must every line logged (the table's name aside).
    // `answer` reads a table (wholeAnswer by default; fewer reads where each logs, as the
    // capture holds only a few lines between two takes).
    void expectAsTwin(const std::string &step, std::string (*answer)(const char *) = wholeAnswer)
    {
        SCOPED_TRACE(step);
        copyToTwin();
        const std::string twin = answer(kTwin);
        std::vector<std::string> twinLog = logged();
        for (std::string &line : twinLog)
            if (size_t at = line.find(kTwin); at != std::string::npos)
                line.replace(at, strlen(kTwin), kTable);
        // Just changed (a pass), then old enough to keep (a pass that keeps), then kept (no pass).
        EXPECT_EQ(answer(kTable), twin);
        EXPECT_EQ(logged(), twinLog);
        settle();
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(answer(kTable), twin);
            EXPECT_EQ(logged(), twinLog);
        }
    }
};

TEST_F(CachedReads, AnswerAsUncachedReadsAfterEveryChangeByAnotherProcess)
{
    vtest::writeFile(kTable, version(0));
    vtest::writeFile("/usr/veko/etc/shares.conf", "[s101]\npath=/volume1/s101\nreadonly=no\n");
    expectAsTwin("first");
    int k = 1;
    for (const Way &way : kWays) {
        for (int repeat = 0; repeat < 3; ++repeat, ++k) {
            const std::string text = version(k);
            inChild([&] { way.change(text); });
            expectAsTwin(std::string(way.name) + " " + std::to_string(k));
        }
    }
    // The library's own rewrite, in another process and in this one.
    const vekonfs::RuleExtPtr rule = vtest::makeRuleExt("/volume1/s101", {Client{"hostz"}, Client{"10.1.1.1", 0}});
    inChild([&] { ASSERT_EQ(VEKONFSRuleExtSet(kTable, "/volume1/s101", rule.get()), 0); });
    expectAsTwin("the library's rewrite in another process");
    const vekonfs::RuleExtPtr other = vtest::makeRuleExt("/volume1/s101", {Client{"hosty", 1, 3}});
    ASSERT_EQ(VEKONFSRuleExtSet(kTable, "/volume1/s101", other.get()), 0);
    expectAsTwin("the library's rewrite in this process");
    // A table where the parser logs (a client it skips, an entry it stops at) logs on every read.
    inChild([] { kWays[0].change(version(1) + "/volume1/s101 bad\"host(rw)\n/volume1/s102 h(nosuch)\n"); });
    expectAsTwin("lines the parser logs",
                 [](const char *table) { return answerOf(table, "/volume1/s101") + everyShare(table); });
}

TEST_F(CachedReads, ReadersOfAChangingTableSeeEachFinishedVersion)
{
    constexpr int kVersions = 120;
    // The answer of each version, read uncached.
    std::vector<std::string> expected;
    for (int k = 0; k < kVersions; ++k) {
        vtest::writeFile(kTable, version(k));
        copyToTwin();
        expected.push_back(wholeAnswer(kTwin));
    }
    kWays[0].change(version(0));
    settle();
    // The writer's progress, shared: the version it began to write and the last it finished.
    auto *progress = static_cast<std::atomic<int> *>(
        mmap(nullptr, 2 * sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    std::atomic<int> &begun = progress[0], &finished = progress[1];
    begun = finished = 0;

    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        for (int k = 1; k < kVersions; ++k) {
            begun = k;
            kWays[k % 4].change(version(k));
            finished = k;
            // Now and then long enough unchanged for a reader to keep a snapshot.
            if (k % 10 == 0)
                usleep(150 * 1000);
        }
        _exit(testing::Test::HasFailure() ? 1 : 0);
    }
    std::atomic<int> checked{0}, wrong{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (finished.load() < kVersions - 1) {
                const int done = finished.load();
                const std::string answer = wholeAnswer(kTable);
                // No change began while the read ran: it must show the version finished before it.
                if (begun.load() == done) {
                    ++checked;
                    if (answer != expected[done])
                        ++wrong;
                }
            }
        });
    }
    for (std::thread &t : readers)
        t.join();
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(wrong.load(), 0) << "of " << checked.load() << " reads between changes";
    EXPECT_GT(checked.load(), 0);
    EXPECT_EQ(wholeAnswer(kTable), expected.back());
    settle();
    EXPECT_EQ(wholeAnswer(kTable), expected.back());
    EXPECT_EQ(wholeAnswer(kTable), expected.back());
    munmap(progress, 2 * sizeof(std::atomic<int>));
}

} // namespace
