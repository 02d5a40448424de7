// Reads of a table unchanged since its last pass come from that pass's
// snapshot, without a pass: observed through the trace of a parser that
// can tell whether it logged. Every change of the file, and every reason
// not to keep a snapshot, must bring the pass back.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using vtest::Client;
using vtest::clientsOf;

namespace {

const char kTable[] = "/etc/exports_veko";

// One read's whole answer.
struct Answer {
    int result = -2;
    std::string path;
    std::vector<Client> clients;
    bool operator==(const Answer &) const = default;
};

const Answer kNotFound{0, "", {}};

void PrintTo(const Answer &a, std::ostream *os)
{
    *os << a.result << " " << a.path << " " << testing::PrintToString(a.clients);
}

Answer read(const char *table, const std::string &target)
{
    NFSRuleExt *rule = nullptr;
    Answer a;
    a.result = VEKONFSRuleExtGet(table, target.c_str(), &rule);
    vekonfs::RuleExtPtr owner(rule);
    if (a.result == 1) {
        a.path = rule->path;
        a.clients = clientsOf(rule);
    }
    return a;
}

// Every share's rule as VEKONFSRuleExtGetAll hands them out, or the result alone when it is not 1.
std::vector<Answer> readAll(const char *table, int stopAfter = -1)
{
    struct Walk {
        std::vector<Answer> rules;
        int stopAfter;
    } walk{{}, stopAfter};
    const int result = VEKONFSRuleExtGetAll(
        table,
        [](const NFSRuleExt *rule, void *context) {
            auto *w = static_cast<Walk *>(context);
            w->rules.push_back({1, rule->path, clientsOf(rule)});
            return static_cast<int>(w->rules.size()) == w->stopAfter ? 1 : 0;
        },
        &walk);
    if (result != 1)
        return {Answer{result, "", {}}};
    return walk.rules;
}

timespec now()
{
    timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t;
}

double seconds(const timespec &t) { return t.tv_sec + t.tv_nsec / 1e9; }

// Waits until the file's times are old enough for a pass to keep a snapshot of it.
void settle(const char *path)
{
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0) << path;
    const double newest = std::max(seconds(st.st_mtim), seconds(st.st_ctim));
    while (seconds(now()) < newest + 0.1)
        usleep(10 * 1000);
}

// Sets the file's modification time, seconds from now (negative: in the past).
void setModified(const char *path, double fromNow)
{
    const double at = seconds(now()) + fromNow;
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(at);
    times[1].tv_nsec = static_cast<long>((at - times[1].tv_sec) * 1e9);
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

// Overwrites bytes of the file in place; its size stays.
void overwrite(const char *path, off_t at, const std::string &bytes)
{
    const int fd = open(path, O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A table of the fake parser's records: two shares, one with two entries apart.
const std::string kOld = "/volume1/a hostA 0 1025 1\n/volume1/b hostB 1 1024 390003\n/volume1/a hostC 16 1025 -\n";
// The same size, /volume1/b read-only changed to read-write: "1 1024" -> "0 1024".
const std::string kNewSameSize = "/volume1/a hostA 0 1025 1\n/volume1/b hostB 0 1024 390003\n/volume1/a hostC 16 1025 -\n";

std::vector<std::string> pass(const std::string &table, int records)
{
    std::vector<std::string> t{"load", "set " + table + " r"};
    t.insert(t.end(), records + 1, "get 0 1");
    t.insert(t.end(), {"reported", "end", "unload"});
    return t;
}

class ReadSnapshot : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::useParser(vtest::kFakeReports);
        vtest::takeTrace();
    }
    // Writes the table and makes it old enough to be kept, then reads it twice: the first pass notes
    // the table's version, the second makes its snapshot.
    void keepTable(const std::string &content)
    {
        vtest::writeFile(kTable, content);
        settle(kTable);
        settle(vtest::kFakeReports);
        read(kTable, "/volume1/a");
        read(kTable, "/volume1/a");
        vtest::takeTrace();
    }
};

TEST_F(ReadSnapshot, UnchangedTableIsReadWithoutAPass)
{
    vtest::writeFile(kTable, kOld);
    settle(kTable);
    const Answer a = read(kTable, "/volume1/a");
    EXPECT_EQ(a, (Answer{1, "/volume1/a", {Client{"hostA"}, Client{"hostC", 1, 0, 0, 0, 0, 0}}}));
    EXPECT_EQ(vtest::takeTrace(), pass(kTable, 3));
    // A table read once costs one pass and no snapshot; the second pass over the same version makes it.
    EXPECT_EQ(read(kTable, "/volume1/a"), a);
    EXPECT_EQ(vtest::takeTrace(), pass(kTable, 3));

    // Found, not found, the basic form and every share: the same answers, no pass.
    EXPECT_EQ(read(kTable, "/volume1/a"), a);
    EXPECT_EQ(read(kTable, "/volume1/none"), kNotFound);
    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSRuleGet(kTable, "/volume1/b", &basic), 1);
    vekonfs::RulePtr basicOwner(basic);
    EXPECT_THAT(clientsOf(basic), ElementsAre(Client{"hostB", 0, 0, 1, 0, 0, 1, 0, 0, 0}));
    EXPECT_THAT(readAll(kTable), ElementsAre(a, read(kTable, "/volume1/b")));
    EXPECT_THAT(vtest::takeTrace(), IsEmpty());
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(dlHandler, nullptr);
}

TEST_F(ReadSnapshot, EveryChangeOfTheFileBringsThePassBack)
{
    struct Case {
        const char *name;
        std::function<void()> change;
        std::string content; // what the table holds after the change
    } cases[] = {
        {"written in place, same size", [] { overwrite(kTable, 43, "0"); }, kNewSameSize},
        {"written in place, modification time set back",
         [] {
             struct stat st;
             ASSERT_EQ(stat(kTable, &st), 0);
             overwrite(kTable, 43, "0");
             const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, kTable, times, 0), 0);
         },
         kNewSameSize},
        {"replaced by a rename, same size and times", [] { vtest::replaceKeepingTimes(kTable, kNewSameSize); },
         kNewSameSize},
        {"grown", [] { vtest::writeFile(kTable, kOld + "/volume1/a hostD 0 1025 1\n"); },
         kOld + "/volume1/a hostD 0 1025 1\n"},
        {"times set back alone", [] { setModified(kTable, -3600); }, kOld},
        {"parser replaced", [] { vtest::useParser(vtest::kFakeReports); }, kOld},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        keepTable(kOld);
        vtest::takeTrace();
        c.change();
        const int records = static_cast<int>(std::count(c.content.begin(), c.content.end(), '\n'));
        const Answer b = read(kTable, "/volume1/b");
        EXPECT_EQ(vtest::takeTrace(), pass(kTable, records));
        EXPECT_EQ(b.clients.at(0).writable, c.content == kNewSameSize ? 1 : 0);
        EXPECT_EQ(read(kTable, "/volume1/a").clients.size(), c.content.size() > kOld.size() ? 3u : 2u);
    }

    // A table that is gone is not one that is unchanged.
    keepTable(kOld);
    vtest::removeFile(kTable);
    EXPECT_EQ(read(kTable, "/volume1/a"), kNotFound);
    EXPECT_EQ(vtest::takeTrace(), (std::vector<std::string>{"load", "set /etc/exports_veko r", "get 0 1",
                                                             "reported", "end", "unload"}));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadSnapshot, PassesThatCannotBeTrustedKeepNone)
{
    std::string large;
    for (int i = 0; i < 17000; ++i)
        large += "/volume1/s" + std::to_string(i) + " " + std::string(1000, 'h') + " 0 1025 1\n";
    struct Case {
        const char *name;
        std::string content;
        std::function<void()> after; // applied once the table is written
        const char *parser;
        std::vector<std::string> log; // what every read logs
    } cases[] = {
        {"modified in the future (racily clean)", kOld, [] { setModified(kTable, 3600); }, vtest::kFakeReports, {}},
        {"the parser logged", kOld + "!log skipped a client\n", [] {}, vtest::kFakeReports,
         {"fake skipped a client"}},
        {"the parser cannot tell", kOld, [] {}, vtest::kFakeParser, {}},
        {"the pass failed", kOld + "!fail 5\n", [] {}, vtest::kFakeReports,
         {"nfs_rule_get failed to read /etc/exports_veko, errno=Input/output error"}},
        {"larger than a table's cap", large, [] {}, vtest::kFakeReports, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vtest::useParser(c.parser);
        vtest::writeFile(kTable, c.content);
        settle(kTable);
        settle("/lib/libexportent.so");
        c.after();
        const Answer first = read(kTable, "/volume1/s3");
        vtest::takeTrace();
        EXPECT_EQ(logged(), c.log);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(read(kTable, "/volume1/s3"), first);
            EXPECT_THAT(vtest::takeTrace(), testing::Contains("load"));
            EXPECT_EQ(logged(), c.log);
        }
    }
}

TEST_F(ReadSnapshot, AllTablesTogetherStayWithinTheTotalCap)
{
    // Four tables of about 13 MiB of snapshot each: the oldest gives way to the fourth.
    std::string content;
    for (int i = 0; i < 13000; ++i)
        content += "/volume1/s" + std::to_string(i) + " " + std::string(1000, 'h') + " 0 1025 1\n";
    const char *const tables[] = {"/etc/t1", "/etc/t2", "/etc/t3", "/etc/t4"};
    for (const char *t : tables)
        vtest::writeFile(t, content);
    for (const char *t : tables)
        settle(t);
    for (const char *t : tables)
        for (int pass = 0; pass < 2; ++pass)
            read(t, "/volume1/s1");
    vtest::takeTrace();
    for (int i = 3; i >= 0; --i) {
        SCOPED_TRACE(tables[i]);
        read(tables[i], "/volume1/s1");
        EXPECT_EQ(vtest::takeTrace().empty(), i > 0);
    }
}

TEST_F(ReadSnapshot, EveryShareComesInTheOrderOfItsFirstEntry)
{
    const std::string content = "/volume1/b h1 0 1025 1\n/volume1/a h2 1 1025 1\n/volume1/b h3 0 1024 390005\n"
                                "key-1 h4 0 1025 -\n/volume1/a h2 1 1025 1\n";
    struct Case {
        const char *name;
        bool kept;
    } cases[] = {{"from a pass", false}, {"from the snapshot", true}};
    // The GUID-keyed table, whose keys need not be share paths.
    const char *const map = "/etc/exports_map";
    vtest::writeFile(map, content);
    settle(map);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Answer> all = readAll(map);
        EXPECT_EQ(vtest::takeTrace().empty(), c.kept);
        std::vector<Answer> each;
        for (const char *path : {"/volume1/b", "/volume1/a", "key-1"})
            each.push_back(read(map, path));
        EXPECT_EQ(all, each);
        EXPECT_THAT(readAll(map, 2), ElementsAre(each[0], each[1])) << "a visit that answers 1 stops the walk";
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadSnapshot, EveryShareOfNoTableOrOfBadArguments)
{
    EXPECT_THAT(readAll("/etc/exports"), ElementsAre(kNotFound));
    vtest::writeFile("/etc/exports", "# nothing\n");
    EXPECT_THAT(readAll("/etc/exports"), ElementsAre(kNotFound));
    vtest::takeTrace();
    EXPECT_THAT(logged(), IsEmpty());

    const auto visit = [](const NFSRuleExt *, void *) { return 0; };
    const struct {
        const char *table;
        NFSRuleExtVisitFunc visit;
    } bad[] = {{nullptr, visit}, {"", visit}, {"/etc/exports", nullptr}};
    for (const auto &b : bad) {
        vtest::clearError();
        EXPECT_EQ(VEKONFSRuleExtGetAll(b.table, b.visit, nullptr), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    }
    EXPECT_THAT(vtest::takeTrace(), IsEmpty());
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadSnapshot, AVisitMayCallTheLibrary)
{
    keepTable(kOld);
    std::vector<Answer> inside;
    auto visit = [](const NFSRuleExt *rule, void *context) {
        static_cast<std::vector<Answer> *>(context)->push_back(read("/etc/exports_veko", rule->path));
        return 0;
    };
    // Once from a pass of another table, once from the kept snapshot.
    vtest::writeFile("/etc/exports", kOld);
    EXPECT_EQ(VEKONFSRuleExtGetAll("/etc/exports", visit, &inside), 1);
    EXPECT_EQ(VEKONFSRuleExtGetAll(kTable, visit, &inside), 1);
    ASSERT_EQ(inside.size(), 4u);
    EXPECT_EQ(inside[0], inside[2]);
    EXPECT_EQ(inside[1], inside[3]);
    EXPECT_EQ(dlHandler, nullptr);
}

TEST_F(ReadSnapshot, AFailedAllocationInAReadFromTheSnapshotLeavesNothing)
{
    keepTable(kOld);
    const Answer whole = read(kTable, "/volume1/a");
    logged();
    // The rule, then one node per client: each may fail, and the read then fails as a pass's does.
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LE(n, 10);
        NFSRuleExt *rule = reinterpret_cast<NFSRuleExt *>(&rule);
        vtest::failLibraryMalloc(n);
        vtest::failNthAlloc(0);
        const int result = VEKONFSRuleExtGet(kTable, "/volume1/a", &rule);
        const long live = vtest::liveBlocks();
        vtest::stopAllocFaults();
        if (result == 1) {
            vekonfs::RuleExtPtr owner(rule);
            EXPECT_EQ((Answer{1, rule->path, clientsOf(rule)}), whole);
            EXPECT_EQ(n, 4) << "the rule and three nodes";
            break;
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(rule, reinterpret_cast<NFSRuleExt *>(&rule));
        EXPECT_EQ(live, 0) << vtest::liveBlockSites();
        EXPECT_THAT(logged(), ElementsAre("nfs_rule_get Failed to allocate memory for: errno=Cannot allocate memory"));
    }
    EXPECT_THAT(vtest::takeTrace(), IsEmpty());
}

} // namespace
