// Writers that are killed half-way and writers that run at the same time.
//
// A rewrite replaces a table by renaming a complete temporary file over it,
// so a reader sees the old or the new table and nothing in between, however
// the writer ends; a killed writer can leave its temporary file behind,
// which no later rewrite minds. Rewrites by several processes are
// serialised by the lock beside the table, so none of them is lost.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include "reliability_test.h"
#include "vekocore.h"

using namespace rtest;

namespace {

// What the reader process reports through shared memory.
struct ReaderReport {
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::atomic<long> torn{0};
    char firstTorn[160] = "";
};

std::string readWhole(const char *path)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<" + std::string(strerror(errno)) + ">";
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Temporary files of a table: its name followed by exactly six characters.
std::vector<std::string> temporaryFiles(const std::string &dir, const std::string &table)
{
    std::vector<std::string> out;
    for (const std::string &name : listWithoutLocks(dir))
        if (name.size() == table.size() + 6 && name.rfind(table, 0) == 0)
            out.push_back(name);
    return out;
}

class Writers : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
    }
};

TEST_F(Writers, AKilledWriterLeavesTheOldOrTheNewTable)
{
    const int kShares = 20000;
    const int kKills = 150;
    std::vector<std::string> paths;
    for (int i = 0; i < kShares; ++i)
        paths.push_back("/volume1/share" + std::to_string(i));
    const std::string target = "/volume1/share" + std::to_string(kShares / 2);
    vtest::writeFile(kVeko, tableOf(paths));

    // The table with either of the two rules that the writer alternates.
    RuleExtPtr rules[2] = {ruleExt(target, {"10.1.0.0/16", "a.example.com"}),
                           ruleExt(target, {"10.2.0.0/16", "b.example.com", "c.example.com"})};
    std::string tables[2];
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(VEKONFSRuleExtSet(kVeko, target.c_str(), rules[i].get()), 0);
        tables[i] = readWhole(kVeko);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    // A rewrite's duration, to spread the kills over every part of one.
    const long rewriteNs = ((end.tv_sec - start.tv_sec) * 1000000000L + end.tv_nsec - start.tv_nsec) / 2;
    ASSERT_NE(tables[0], tables[1]);
    ASSERT_NE(tables[0].find("\n/volume1/share0\t"), std::string::npos);

    auto *report = static_cast<ReaderReport *>(
        mmap(nullptr, sizeof(ReaderReport), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(report, MAP_FAILED);
    new (report) ReaderReport;
    const pid_t reader = startChild([&] {
        while (!report->stop) {
            const std::string seen = readWhole(kVeko);
            ++report->reads;
            if (seen != tables[0] && seen != tables[1] && report->torn++ == 0)
                snprintf(report->firstTorn, sizeof report->firstTorn, "%zu bytes, ending [%s]", seen.size(),
                         seen.substr(seen.size() > 60 ? seen.size() - 60 : 0).c_str());
        }
        return 0;
    });

    std::mt19937 random(20240611);
    std::uniform_int_distribution<long> delay(0, rewriteNs * 3);
    int leftBehind = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t writer = startChild([&] {
            for (int i = 0;; ++i)
                VEKONFSRuleExtSet(kVeko, target.c_str(), rules[i % 2].get());
            return 0;
        });
        const long ns = delay(random);
        timespec pause = {ns / 1000000000L, ns % 1000000000L};
        nanosleep(&pause, nullptr);
        ::kill(writer, SIGKILL);
        ASSERT_EQ(waitChild(writer), 128 + SIGKILL);
        const std::string now = readWhole(kVeko);
        ASSERT_TRUE(now == tables[0] || now == tables[1]) << "after kill " << kill << ": " << now.size() << " bytes";
        // What the killed writer left: its temporary file, removed here so
        // that the next kill's is counted on its own.
        for (const std::string &name : temporaryFiles("/etc", "exports_veko")) {
            ++leftBehind;
            vtest::removeFile("/etc/" + name);
        }
    }
    report->stop = true;
    EXPECT_EQ(waitChild(reader), 0);
    EXPECT_GT(report->reads.load(), 0);
    EXPECT_EQ(report->torn.load(), 0) << "first torn read: " << report->firstTorn;
    printf("[ figures  ] %d kills of a writer of a %d-share table, %ld reads beside it, %ld torn; "
           "%d temporary files left by killed writers\n",
           kKills, kShares, report->reads.load(), report->torn.load(), leftBehind);
    RecordProperty("kills", kKills);
    RecordProperty("reads", static_cast<int>(report->reads.load()));
    munmap(report, sizeof(ReaderReport));
}

// A temporary file and the lock file that a killed writer leaves do not
// disturb the next rewrite, which also leaves the stray file alone.
TEST_F(Writers, WhatAKilledWriterLeavesDoesNotDisturbTheNextRewrite)
{
    const std::vector<std::string> paths = {"/volume1/a", "/volume1/b", "/volume1/c"};
    vtest::writeFile(kVeko, tableOf(paths));
    // The rewrite that is killed holds the lock; its temporary file stays.
    vtest::writeFile("/etc/exports_vekoQ7xK2m", "\n/volume1/a\thalf-writ");
    const pid_t holder = startChild([] {
        int fd = open("/etc/exports_veko.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        flock(fd, LOCK_EX);
        pause();
        return 0;
    });
    // The lock is taken once the holder's file exists and is locked.
    for (int tries = 0; tries < 1000; ++tries) {
        int fd = open("/etc/exports_veko.lock", O_RDONLY | O_CLOEXEC);
        bool busy = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        if (busy)
            break;
        usleep(1000);
    }
    ::kill(holder, SIGKILL);
    ASSERT_EQ(waitChild(holder), 128 + SIGKILL);

    RuleExtPtr rule = ruleExt("/volume1/b", {"10.5.0.0/16"});
    ASSERT_EQ(VEKONFSRuleExtSet(kVeko, "/volume1/b", rule.get()), 0);
    EXPECT_EQ(vtest::readFile(kVeko), tableOf({"/volume1/a", "/volume1/c"}) + tableOf({"/volume1/b"}, "10.5.0.0/16"));
    EXPECT_EQ(vtest::readFile("/etc/exports_vekoQ7xK2m"), "\n/volume1/a\thalf-writ");
    EXPECT_EQ(temporaryFiles("/etc", "exports_veko"), std::vector<std::string>{"exports_vekoQ7xK2m"});
}

// Eight processes change their own shares of one table at the same time;
// every change is kept.
TEST_F(Writers, ConcurrentRewritesLoseNoChange)
{
    const int kProcesses = 8, kSharesEach = 50, kRounds = 20;
    auto path = [](int p, int s) { return "/volume1/p" + std::to_string(p) + "s" + std::to_string(s); };
    auto client = [](int p, int s, int r) {
        return "10." + std::to_string(p) + "." + std::to_string(s) + "." + std::to_string(r);
    };
    std::vector<std::string> paths;
    for (int p = 0; p < kProcesses; ++p)
        for (int s = 0; s < kSharesEach; ++s)
            paths.push_back(path(p, s));
    vtest::writeFile(kVeko, tableOf(paths, "192.168.0.1"));

    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p)
        writers.push_back(startChild([&, p] {
            int failures = 0;
            for (int r = 0; r < kRounds; ++r)
                for (int s = 0; s < kSharesEach; ++s)
                    failures += VEKONFSRuleExtSet(kVeko, path(p, s).c_str(), ruleExt(path(p, s), {client(p, s, r)}).get()) != 0;
            return failures ? 1 : 0;
        }));
    for (pid_t w : writers)
        EXPECT_EQ(waitChild(w), 0);

    int kept = 0;
    for (int p = 0; p < kProcesses; ++p) {
        for (int s = 0; s < kSharesEach; ++s) {
            NFSRuleExt *got = nullptr;
            ASSERT_EQ(VEKONFSRuleExtGet(kVeko, path(p, s).c_str(), &got), 1) << path(p, s) << " is gone";
            RuleExtPtr owned(got);
            const std::string want = describe(ruleExt(path(p, s), {client(p, s, kRounds - 1)}).get());
            EXPECT_EQ(describe(got), want);
            kept += describe(got) == want;
        }
    }
    EXPECT_EQ(temporaryFiles("/etc", "exports_veko"), std::vector<std::string>{});
    printf("[ figures  ] %d processes x %d shares x %d rounds: %d rewrites, %d of %d shares hold their last rule\n",
           kProcesses, kSharesEach, kRounds, kProcesses * kSharesEach * kRounds, kept, kProcesses * kSharesEach);
}

// The same for the settings engine's one-key changes of one settings file.
TEST_F(Writers, ConcurrentSettingsChangesLoseNoKey)
{
    const int kProcesses = 8, kKeysEach = 10, kRounds = 20;
    auto key = [](int p, int k) { return "key_" + std::to_string(p) + "_" + std::to_string(k); };
    std::vector<pid_t> writers;
    for (int p = 0; p < kProcesses; ++p)
        writers.push_back(startChild([&, p] {
            int failures = 0;
            for (int r = 0; r < kRounds; ++r)
                for (int k = 0; k < kKeysEach; ++k)
                    failures += VLIBCFileSetKeyValue(kServiceConf, key(p, k).c_str(), std::to_string(r).c_str(), 0) != 0;
            return failures ? 1 : 0;
        }));
    for (pid_t w : writers)
        EXPECT_EQ(waitChild(w), 0);
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int k = 0; k < kKeysEach; ++k) {
            char value[16] = "";
            EXPECT_EQ(VLIBCFileGetKeyValue(kServiceConf, key(p, k).c_str(), value, sizeof value, 0), 1) << key(p, k);
            EXPECT_STREQ(value, std::to_string(kRounds - 1).c_str()) << key(p, k);
            kept += std::to_string(kRounds - 1) == value;
        }
    printf("[ figures  ] %d processes x %d keys x %d rounds: %d changes, %d of %d keys hold their last value\n",
           kProcesses, kKeysEach, kRounds, kProcesses * kKeysEach * kRounds, kept, kProcesses * kKeysEach);
}

} // namespace
