// The callers a threaded daemon really is: a thread cancelled inside a call,
// a fork() while another thread is inside one, and a reader thread beside a
// writer thread that waits for another process's table lock.
#include <dirent.h>
#include <limits.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

#include "reliability_test.h"

using namespace rtest;

namespace {

class DaemonCallers : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
    }
};

// Waits until this process has a thread waiting for a file lock.
void untilWaitingForALock()
{
    while (!waitsForALock(getpid()))
        usleep(1000);
}

// The share's rule in each table, described.
std::string rulesOf(const std::string &path)
{
    std::string out;
    for (const char *table : {kExports, kVeko, kMap}) {
        NFSRuleExt *rule = nullptr;
        const int found = VEKONFSRuleExtGet(table, path.c_str(), &rule);
        RuleExtPtr owned(rule);
        out += std::string(table) + ": " + (found == 1 ? describe(rule) : "none (" + std::to_string(found) + ")") + "\n";
    }
    return out;
}

// The lock files among the descriptors this process has open.
std::string lockDescriptors()
{
    std::string out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return "no /proc/self/fd";
    while (const dirent *entry = readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0) {
            target[n] = '\0';
            if (vtest::isLockFile(target))
                out += std::string(" ") + target;
        }
    }
    closedir(dir);
    return out.empty() ? "none" : out;
}

// The records of a table, read through a pass of the caller's own; -1 when the parser cannot be loaded.
int recordsOf(const char *table)
{
    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    if (VEKONFSDlOpenFunc(&set, &get, &end) != 0)
        return -1;
    set(table, "r");
    int records = 0;
    while (get(0, 1))
        ++records;
    end();
    VEKONFSDlCloseFunc();
    return records;
}

int setA(const char *client) { return VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a", {client}).get()); }

// ---- Cancellation ---------------------------------------------------------

struct Cancelled {
    std::function<int()> call;
    int result = INT_MIN;
    bool selfCancel = false; // cancelled before the call: pending from its first step
};

// The call on a thread of its own; the thread ends at its first cancellation point after the call.
void *runCancelled(void *arg)
{
    auto *c = static_cast<Cancelled *>(arg);
    if (c->selfCancel)
        pthread_cancel(pthread_self());
    c->result = c->call();
    pthread_testcancel();
    return nullptr;
}

struct Call {
    const char *name;
    std::function<int()> call;
};

// Every step of a call runs while a cancellation is pending: the call
// finishes, and leaves the files as a lone call leaves them.
TEST_F(DaemonCallers, ACancellationPendingDuringACallActsAfterIt)
{
    const Call calls[] = {
        {"VEKONFSRuleExtSetAll", [] { return setA("10.7.7.7"); }},
        {"VEKONFSRuleRemove", [] { return VEKONFSRuleRemove(kVeko, "/volume1/a"); }},
        {"VEKONFSRuleChangePath", [] { return VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/b"); }},
        {"VEKONFSIDMapSet",
         [] {
             NFSIDMap *map = VEKONFSIDMapGet();
             const int set = map ? VEKONFSIDMapSet(kIdmapd, map) : -9;
             VEKONFSIDMapFree(map);
             return set;
         }},
        {"VEKONFSConfSet",
         [] {
             NFSConf conf = {};
             conf.udpReadSize = conf.udpWriteSize = 4096;
             return VEKONFSConfSet(&conf);
         }},
        {"VEKONFSKeytabImport", [] { return VEKONFSKeytabImport(kSourceKeytab); }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        furnish();
        const int lone = call.call();
        const Files after = snapshot();
        log()->take();

        furnish();
        Cancelled cancelled{call.call, INT_MIN, true};
        pthread_t thread;
        ASSERT_EQ(0, pthread_create(&thread, nullptr, runCancelled, &cancelled));
        void *ended = nullptr;
        ASSERT_EQ(0, pthread_join(thread, &ended));
        EXPECT_EQ(PTHREAD_CANCELED, ended);
        EXPECT_EQ(lone, cancelled.result);
        EXPECT_EQ(difference(after, snapshot()), "");
        EXPECT_THAT(logged(), ::testing::IsEmpty());
    }
}

// A thread cancelled while it waits inside a rewrite for another process's
// lock goes on once the lock is free, and ends after its call.
TEST_F(DaemonCallers, AThreadCancelledInsideARewriteFinishesIt)
{
    StayingChild holder([] { return holdLockOf(kVeko); });
    ASSERT_EQ("locked", holder.report());
    Cancelled cancelled{[] { return setA("10.7.7.7"); }};
    pthread_t thread;
    ASSERT_EQ(0, pthread_create(&thread, nullptr, runCancelled, &cancelled));
    untilWaitingForALock();
    ASSERT_EQ(0, pthread_cancel(thread));
    EXPECT_EQ(0, holder.release());
    void *ended = nullptr;
    ASSERT_EQ(0, pthread_join(thread, &ended));
    EXPECT_EQ(PTHREAD_CANCELED, ended);
    EXPECT_EQ(0, cancelled.result);
    const std::string set = "/volume1/a: 10.7.7.7(1 0 1 0 0 1 0 0 0)";
    EXPECT_EQ(rulesOf("/volume1/a"), "/etc/exports: " + set + "\n/etc/exports_veko: " + set +
                                         "\n/etc/exports_map: none (0)\n");
    // The tables alone: no temporary or kept file beside them.
    std::vector<std::string> tables;
    for (const std::string &name : listWithoutLocks("/etc"))
        if (name.rfind("exports", 0) == 0)
            tables.push_back(name);
    EXPECT_THAT(tables, ::testing::ElementsAre("exports", "exports_map", "exports_veko"));
}

// ---- fork() ---------------------------------------------------------------

// A child forked while a thread holds one table's lock and waits for the
// next one's holds no lock: it has no copy of a lock descriptor, its own
// calls run, and while it lives on the appliance's writers go on.
TEST_F(DaemonCallers, AForkedChildHoldsNoneOfTheParentsLocks)
{
    StayingChild holder([] { return holdLockOf(kVeko); });
    ASSERT_EQ("locked", holder.report());
    int written = INT_MIN;
    std::thread writer([&] { written = setA("10.7.7.7"); });
    untilWaitingForALock(); // /etc/exports's lock held, /etc/exports_veko's awaited

    StayingChild sleeper([] {
        NFSRuleExt *rule = nullptr;
        const int found = VEKONFSRuleExtGet(kExports, "/volume1/b", &rule);
        VEKONFSRuleExtFree(rule);
        return "lock descriptors: " + lockDescriptors() + ", read: " + std::to_string(found);
    });
    EXPECT_EQ("lock descriptors: none, read: 1", sleeper.report());

    EXPECT_EQ(0, holder.release());
    writer.join();
    EXPECT_EQ(0, written);
    // The child sleeps on; every table's lock is free for the others.
    for (const char *table : {kExports, kVeko})
        EXPECT_TRUE(lockIsFree(table)) << table;
    EXPECT_EQ(0, waitChild(startChild([] { return setA("10.8.8.8") == 0 ? 0 : 1; })));
    EXPECT_EQ(0, sleeper.release());
    const std::string last = "/volume1/a: 10.8.8.8(1 0 1 0 0 1 0 0 0)";
    EXPECT_EQ(rulesOf("/volume1/a"), "/etc/exports: " + last + "\n/etc/exports_veko: " + last +
                                         "\n/etc/exports_map: none (0)\n");
}

// A child forked while another thread has its own parser pass open gets
// the parser lock free: its reads and writes run, and the parent's pass
// goes on undisturbed.
TEST_F(DaemonCallers, AForkedChildCallsTheLibraryWhileAnotherThreadHoldsThePass)
{
    const int whole = recordsOf(kExports);
    ASSERT_GT(whole, 1);
    std::promise<void> opened, forked;
    int records = 0;
    std::thread pass([&] {
        NFSSetExportEntFunc set = nullptr;
        NFSGetExportEntFunc get = nullptr;
        NFSEndExportEntFunc end = nullptr;
        if (VEKONFSDlOpenFunc(&set, &get, &end) == 0) {
            set(kExports, "r");
            records += get(0, 1) ? 1 : 0;
            opened.set_value();
            forked.get_future().wait();
            while (get(0, 1))
                ++records;
            end();
        } else {
            opened.set_value();
        }
        VEKONFSDlCloseFunc();
    });
    opened.get_future().wait();

    const std::string child = inChild([] {
        NFSRuleExt *rule = nullptr;
        const int found = VEKONFSRuleExtGet(kVeko, "/volume1/b", &rule);
        VEKONFSRuleExtFree(rule);
        VEKONFSDlCloseFunc(); // no pass of its own here: nothing to close
        return "read " + std::to_string(found) + ", set " + std::to_string(setA("10.7.7.7")) + ", parser " +
               (dlHandler ? "loaded" : "unloaded");
    });
    EXPECT_EQ("read 1, set 0, parser unloaded", child);
    forked.set_value();
    pass.join();
    EXPECT_EQ(whole, records);
    EXPECT_EQ(nullptr, dlHandler);
    EXPECT_THAT(rulesOf("/volume1/a"), ::testing::StartsWith("/etc/exports: /volume1/a: 10.7.7.7("));
}

// ---- A reader beside a waiting writer -------------------------------------

// A writer thread that waits for another process's lock of /etc/exports
// holds no lock of the process meanwhile: every reader, a caller's own
// pass and a writer of another table run to their end.
TEST_F(DaemonCallers, ReadersDoNotWaitForAWritersFileLock)
{
    StayingChild holder([] { return holdLockOf(kExports); });
    ASSERT_EQ("locked", holder.report());
    int written = INT_MIN;
    std::thread writer([&] { written = VEKONFSRuleExtSet(kExports, "/volume1/a", ruleExt("/volume1/a", {"10.7.7.7"}).get()); });
    untilWaitingForALock();

    const Call others[] = {
        {"VEKONFSRuleExtGet", [] {
             NFSRuleExt *rule = nullptr;
             const int found = VEKONFSRuleExtGet(kExports, "/volume1/a", &rule);
             VEKONFSRuleExtFree(rule);
             return found;
         }},
        {"VEKONFSRuleGet", [] {
             NFSRule *rule = nullptr;
             const int found = VEKONFSRuleGet(kVeko, "/volume1/b", &rule);
             VEKONFSRuleFree(rule);
             return found;
         }},
        {"VEKONFSRuleGetByGUID", [] {
             const NFSShareMapKey key = {"usb", "/volumeUSB1/usb", "GUID-USB"};
             NFSRuleExt *rule = nullptr;
             const int found = VEKONFSRuleGetByGUID(&key, &rule);
             VEKONFSRuleExtFree(rule);
             return found;
         }},
        {"a pass of the caller's own", [] { return recordsOf(kExports) > 0 ? 1 : 0; }},
        {"VEKONFSRuleExtSet of another table", [] {
             return VEKONFSRuleExtSet(kVeko, "/volume1/b", ruleExt("/volume1/b", {"10.6.6.6"}).get()) == 0 ? 1 : 0;
         }},
    };
    for (const Call &other : others)
        EXPECT_EQ(1, other.call()) << other.name;

    EXPECT_EQ(0, holder.release());
    writer.join();
    EXPECT_EQ(0, written);
    EXPECT_THAT(rulesOf("/volume1/a"), ::testing::StartsWith("/etc/exports: /volume1/a: 10.7.7.7("));
    EXPECT_THAT(rulesOf("/volume1/b"), ::testing::HasSubstr("/etc/exports_veko: /volume1/b: 10.6.6.6("));
}

} // namespace
