// Many threads of one process calling the library at once: readers of
// different export tables, writers of different shares, a caller driving
// the parser itself, a share moved away and back, ID-map and
// service-settings read-modify-writes and a kernel switch. Every answer
// must be the one a lone call gives, and every thread's last write must be
// what the files hold at the end.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "rule_records.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

// The tests below carry literals that follow from this count: the lone parser pass must answer
// with the prefix "200 ", and guid-199 is the last row of the map table.
constexpr int kShares = 200;
// Has to stay even. The moving thread takes share30 away in even rounds and brings it back in odd
// ones, so with 40 rounds the last one, r = 39, leaves it at home, as the final checks expect.
constexpr int kRounds = 40;

std::string sharePath(int i) { return "/volume1/share" + std::to_string(i); }

// Tables of kShares shares, each client list differing by table.
void writeTables()
{
    std::string exports, veko, map, shares;
    for (int i = 0; i < kShares; ++i) {
        const std::string path = sharePath(i);
        exports += path + " 10.0.0." + std::to_string(i % 250) + "(ro,sync,root_squash,anonuid=1024)\n";
        veko += path + " host" + std::to_string(i) + "(rw,async,all_squash) *.example.com(ro,sec=krb5p:sys)\n";
        map += "guid-" + std::to_string(i) + " 192.168.1.0/24(rw,no_root_squash,insecure,crossmnt)\n";
        shares += "[share" + std::to_string(i) + "]\npath=" + path + "\nreadonly=no\n";
    }
    // The move's destination gets a section here but no row in an export table, so the first move
    // finds no entry already under that path.
    shares += "[moved]\npath=/volume1/moved\nreadonly=no\n";
    vtest::writeFile("/etc/exports", exports);
    vtest::writeFile("/etc/exports_veko", veko);
    vtest::writeFile("/etc/exports_map", map);
    vtest::writeFile("/usr/veko/etc/shares.conf", shares);
}

// Every field of a rule, as one text, so that answers compare whole.
std::string text(const NFSRuleExt *rule)
{
    // An absent rule still gives a comparable text: a read that finds nothing answers "0 (none)",
    // which the checks after the moves look for.
    if (!rule)
        return "(none)";
    std::string out = rule->path;
    // The digits stand in a fixed order: writable, squash, sync, insecure, crossmnt, then sys,
    // krb5, krb5i and krb5p. The expected texts in the test spell them out, so a field added or
    // moved here changes those too.
    for (const NFSClientRuleExt *c = rule->clients; c; c = c->next)
        out += " " + std::string(c->client) + "(" + std::to_string(c->writable) + std::to_string(c->squash) +
               std::to_string(c->sync) + std::to_string(c->insecure) + std::to_string(c->crossmnt) +
               std::to_string(c->secSys) + std::to_string(c->secKrb5) + std::to_string(c->secKrb5i) +
               std::to_string(c->secKrb5p) + ")";
    return out;
}

std::string text(const NFSRule *rule)
{
    if (!rule)
        return "(none)";
    std::string out = rule->path;
    // The basic form carries three digits: writable, squash, sync.
    for (const NFSClientRule *c = rule->clients; c; c = c->next)
        out += " " + std::string(c->client) + "(" + std::to_string(c->writable) + std::to_string(c->squash) +
               std::to_string(c->sync) + ")";
    return out;
}

std::string readExt(const char *table, const std::string &target)
{
    NFSRuleExt *rule = nullptr;
    int found = VEKONFSRuleExtGet(table, target.c_str(), &rule);
    // The rule is turned into a string of its own before it is freed, so the answer outlives it.
    // The two readers below keep the same order, each with the free function of its own rule type.
    std::string answer = std::to_string(found) + " " + text(rule);
    VEKONFSRuleExtFree(rule);
    return answer;
}

std::string readBasic(const char *table, const std::string &target)
{
    NFSRule *rule = nullptr;
    int found = VEKONFSRuleGet(table, target.c_str(), &rule);
    std::string answer = std::to_string(found) + " " + text(rule);
    VEKONFSRuleFree(rule);
    return answer;
}

std::string readByGuid(const std::string &guid)
{
    // This path is in none of the tables that writeTables builds, so a rule that is found was
    // found by its GUID.
    NFSShareMapKey key = {"", "/volumeUSB1/usbshare", guid.c_str()};
    NFSRuleExt *rule = nullptr;
    int found = VEKONFSRuleGetByGUID(&key, &rule);
    std::string answer = std::to_string(found) + " " + text(rule);
    VEKONFSRuleExtFree(rule);
    return answer;
}

// Drives the parser itself, as a management program may: the records of a table.
std::string countRecords(const char *table)
{
    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    // A failed open gives a text that no count can equal, so a pass that fails among the threads
    // shows up as a wrong answer.
    if (VEKONFSDlOpenFunc(&set, &get, &end) != 0) {
        VEKONFSDlCloseFunc();
        return "no parser";
    }
    set(table, "r");
    int records = 0;
    std::string paths;
    while (exportent *record = get(0, 1)) {
        ++records;
        // Samples the path of each 50th record as well as counting, so that a pass with the right
        // total but the wrong records still differs. For the map table the samples are guid-49,
        // guid-99, guid-149 and guid-199.
        if (records % 50 == 0)
            paths += std::string(record->path) + " ";
    }
    // The pass is ended before the parser is closed, because end came from the open. Until the
    // close, rule calls of other threads are held back.
    end();
    VEKONFSDlCloseFunc();
    return std::to_string(records) + " " + paths;
}

NFSRuleExt *ruleOf(const std::string &path, const std::string &client, bool writable)
{
    // release() gives up the smart pointer's ownership, so the caller has to pass the result to
    // VEKONFSRuleExtFree.
    return vtest::makeRuleExt(path, {{client, writable, NFS_SQUASH_ROOT_1025}}).release();
}

// Gives each test the same starting state. The values written here are also what the end is
// measured against: the nfs/first entry has to survive forty appends, and the 8192 in the settings
// file has to survive forty rewrites of the ports beside it.
class Threads : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        writeTables();
        vtest::writeFile("/etc/idmapd.conf", "[General]\nDomain = example.com\n\n[Static]\nnfs/first@EXAMPLE.COM = root\n");
        vtest::writeFile("/etc/nfs/veko_nfs_conf", "udp_read_size=8192\nudp_write_size=8192\nstatd_port=0\nnlm_port=0\n");
        vtest::writeFile("/proc/fs/nfsd/udppacketsize", "8192 8192");
    }
};

// Takes the answers of lone calls, runs ten threads against the same files, then compares what the
// files hold with each writer's round 39. The writers work on different shares or settings, so
// each final value has one possible author and does not depend on how the threads interleave.
TEST_F(Threads, EveryAnswerAsALoneCallAndEveryLastWriteKept)
{
    // The lone answers, before any thread runs.
    const std::string exportsAnswer = readExt("/etc/exports", sharePath(7));
    const std::string vekoAnswer = readBasic("/etc/exports_veko", sharePath(150));
    const std::string mapAnswer = readByGuid("guid-33");
    const std::string mapExtAnswer = readExt("/etc/exports_map", "guid-199");
    const std::string recordsAnswer = countRecords("/etc/exports_map");
    // rfind with position 0 tests for a prefix. Without these checks a read that finds nothing
    // would agree with itself in each round, and the threads would prove nothing.
    ASSERT_EQ(exportsAnswer.rfind("1 ", 0), 0u) << exportsAnswer;
    ASSERT_EQ(vekoAnswer.rfind("1 ", 0), 0u) << vekoAnswer;
    ASSERT_EQ(mapAnswer.rfind("1 ", 0), 0u) << mapAnswer;
    ASSERT_EQ(recordsAnswer.rfind("200 ", 0), 0u) << recordsAnswer;

    std::atomic<int> wrong{0};
    // Has to be read before the threads start, since share30 is away from its path for half of the
    // rounds.
    const std::string movedVeko = readExt("/etc/exports_veko", sharePath(30));
    // One slot for each thread number passed to check. A slot is written by its own thread alone
    // and read after the joins, so the strings need no lock; wrong is shared and therefore atomic.
    // An eleventh body needs an eleventh slot.
    std::vector<std::string> firstWrong(10);
    auto check = [&](int thread, const std::string &got, const std::string &want) {
        if (got != want) {
            if (firstWrong[thread].empty())
                firstWrong[thread] = "got  " + got + "\nwant " + want;
            ++wrong;
        }
    };
    std::vector<std::function<void()>> bodies = {
        [&] {
            for (int r = 0; r < kRounds; ++r)
                check(0, readExt("/etc/exports", sharePath(7)), exportsAnswer);
        },
        [&] {
            for (int r = 0; r < kRounds; ++r)
                check(1, readBasic("/etc/exports_veko", sharePath(150)), vekoAnswer);
        },
        [&] {
            for (int r = 0; r < kRounds; ++r) {
                check(2, readByGuid("guid-33"), mapAnswer);
                check(2, readExt("/etc/exports_map", "guid-199"), mapExtAnswer);
            }
        },
        [&] {
            for (int r = 0; r < kRounds; ++r)
                check(3, countRecords("/etc/exports_map"), recordsAnswer);
        },
        [&] { // writer of one share through the extended form
            // The client name changes each round, so the table shows which write came last: w4-39
            // at the end.
            for (int r = 0; r < kRounds; ++r) {
                NFSRuleExt *rule = ruleOf(sharePath(20), "w4-" + std::to_string(r), true);
                check(4, std::to_string(VEKONFSRuleExtSetAll(sharePath(20).c_str(), rule)), "0");
                VEKONFSRuleExtFree(rule);
            }
        },
        [&] { // writer of another share through the basic form
            for (int r = 0; r < kRounds; ++r) {
                // The basic rule is made from an extended one, so two rules exist each round and
                // each is released by its own free function.
                NFSRuleExt *ext = ruleOf(sharePath(21), "w5-" + std::to_string(r), false);
                NFSRule *rule = nullptr;
                check(5, std::to_string(VEKONFSMapExtRuleToRule(ext, &rule)), "0");
                check(5, std::to_string(VEKONFSRuleSetAll(sharePath(21).c_str(), rule)), "0");
                VEKONFSRuleFree(rule);
                VEKONFSRuleExtFree(ext);
            }
        },
        [&] { // ID-map read-modify-write: one more static entry each round
            for (int r = 0; r < kRounds; ++r) {
                NFSIDMap *map = VEKONFSIDMapGet();
                if (!map) {
                    // Counts the missing map as a wrong answer and goes on to the next round,
                    // since the lines below dereference it.
                    check(6, "no map", "a map");
                    continue;
                }
                VSZHASH *add = VLIBCSzHashAlloc(4);
                VLIBCSzHashSetValue(&add, ("nfs/t" + std::to_string(r) + "@EXAMPLE.COM").c_str(), "root");
                check(6, std::to_string(VEKONFSStaticMapAppend(&map->staticMap, add)), "0");
                check(6, std::to_string(VEKONFSIDMapSet("/etc/idmapd.conf", map)), "0");
                VLIBCSzHashFree(add);
                VEKONFSIDMapFree(map);
            }
        },
        [&] { // service settings read-modify-write
            for (int r = 0; r < kRounds; ++r) {
                // Changes the two ports and writes the rest back as it was read, so udpReadSize
                // must still be 8192 at the end.
                NFSConf conf = {};
                check(7, std::to_string(VEKONFSConfGet(&conf)), "0");
                conf.statdPort = 4000 + r;
                conf.nlmPort = 5000 + r;
                check(7, std::to_string(VEKONFSConfSet(&conf)), "0");
            }
        },
        [&] { // a kernel switch
            for (int r = 0; r < kRounds; ++r)
                check(8, std::to_string(VEKONFSUDPPrefSizeSet(4096 + r, 9000 + r)), "0");
        },
        [&] { // a share moved away and back
            for (int r = 0; r < kRounds; ++r) {
                // Round 0 moves share30 to /volume1/moved, round 1 moves it back, and so on. A
                // move that failed would leave the next round without its source.
                const std::string from = r % 2 ? "/volume1/moved" : sharePath(30);
                const std::string to = r % 2 ? sharePath(30) : "/volume1/moved";
                check(9, std::to_string(VEKONFSRuleChangePath("/etc/exports_veko", from.c_str(), to.c_str())), "0");
            }
        },
    };
    std::vector<std::thread> threads;
    for (auto &body : bodies)
        threads.emplace_back(body);
    // The bodies hold references to this test's locals, and the checks below read them without a
    // lock, so the joins have to come first.
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    for (size_t i = 0; i < firstWrong.size(); ++i)
        EXPECT_EQ(firstWrong[i], "") << "thread " << i;

    // Every thread's last write holds, and the other shares are untouched.
    const std::string last4 = "/volume1/share20 w4-" + std::to_string(kRounds - 1) + "(121001000)";
    // 121001000 reads as writable 1, squash 2 (NFS_SQUASH_ROOT_1025), sync 1, insecure 0, crossmnt
    // 0, sys 1 and no Kerberos flavour. One set call has to show in both tables.
    EXPECT_EQ(readExt("/etc/exports", sharePath(20)), "1 " + last4);
    EXPECT_EQ(readExt("/etc/exports_veko", sharePath(20)), "1 " + last4);
    const std::string last5 = "/volume1/share21 w5-" + std::to_string(kRounds - 1) + "(021)";
    EXPECT_EQ(readBasic("/etc/exports", sharePath(21)), "1 " + last5);
    EXPECT_EQ(readBasic("/etc/exports_veko", sharePath(21)), "1 " + last5);
    EXPECT_EQ(readExt("/etc/exports", sharePath(7)), exportsAnswer);
    EXPECT_EQ(readExt("/etc/exports_veko", sharePath(30)), movedVeko);
    EXPECT_EQ(readExt("/etc/exports_veko", "/volume1/moved"), "0 (none)");
    EXPECT_EQ(readExt("/etc/exports", "/volume1/moved"), "0 (none)");
    // The moves named the other table, so this one keeps its row. The space after share30 stops a
    // longer name such as share300 from passing.
    EXPECT_EQ(readExt("/etc/exports", sharePath(30)).rfind("1 /volume1/share30 ", 0), 0u);
    EXPECT_EQ(countRecords("/etc/exports_map"), recordsAnswer);

    NFSIDMap *map = VEKONFSIDMapGet();
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(VLIBCSzHashGetValue(map->staticMap, "nfs/first@EXAMPLE.COM"), "root");
    // A round that wrote back a stale map would drop entries of earlier rounds, so each of the
    // forty is looked up and not just the last.
    for (int r = 0; r < kRounds; ++r)
        EXPECT_STREQ(VLIBCSzHashGetValue(map->staticMap, ("nfs/t" + std::to_string(r) + "@EXAMPLE.COM").c_str()),
                     "root")
            << r;
    EXPECT_STREQ(map->domain, "example.com");
    VEKONFSIDMapFree(map);

    NFSConf conf = {};
    ASSERT_EQ(VEKONFSConfGet(&conf), 0);
    EXPECT_EQ(conf.statdPort, 4000 + kRounds - 1);
    EXPECT_EQ(conf.nlmPort, 5000 + kRounds - 1);
    EXPECT_EQ(conf.udpReadSize, 8192);
    EXPECT_EQ(vtest::readFile("/proc/fs/nfsd/udppacketsize"),
              std::to_string(4096 + kRounds - 1) + " " + std::to_string(9000 + kRounds - 1));
}

// A caller that holds the parser between open and close keeps every other
// thread's rule call out until it closes; the rule call then goes on.
TEST_F(Threads, AnOpenParserHoldsOtherThreadsBack)
{
    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    ASSERT_EQ(VEKONFSDlOpenFunc(&set, &get, &end), 0);
    set("/etc/exports", "r");
    std::atomic<bool> done{false};
    std::string answer;
    // The reader asks for a different table from the one being parsed, so what holds it back is
    // the open parser and not the file.
    std::thread reader([&] {
        answer = readExt("/etc/exports_veko", sharePath(3));
        done = true;
    });
    // Reading on, record by record, while the other thread waits.
    int records = 0;
    while (get(0, 1)) {
        ++records;
        // The pause halfway gives the reader time to finish if nothing held it back.
        if (records == 100)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Has to be checked before the close, which lets the reader go on. The join has to come after
    // it, or both threads would wait for each other.
    EXPECT_FALSE(done.load());
    EXPECT_EQ(records, kShares);
    end();
    VEKONFSDlCloseFunc();
    reader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(answer.rfind("1 /volume1/share3 host3", 0), 0u) << answer;
    EXPECT_EQ(dlHandler, nullptr);
}

} // namespace
