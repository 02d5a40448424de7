// Reading rules through the parser: the load/read/unload cycle on every path,
// how record fields turn into client fields, and the failures of the parser.
// Runs on the fake parser, whose records are spelled out in its table.
#include <dlfcn.h>
#include <errno.h>

#include <string>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using vtest::Client;
using vtest::clientsOf;

namespace {

// Held as a string because strerror may reuse its buffer on a later call.
const std::string kNoMem = strerror(ENOMEM);

class ReadParser : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::useParser(vtest::kFakeParser);
        // Drops lines that may already lie at the fixed trace path, so the first takeTrace of a
        // test returns that test's calls alone.
        vtest::takeTrace();
    }
    void TearDown() override
    {
        // Ends faults that a test left active when an ASSERT made it return early.
        vtest::stopAllocFaults();
        EXPECT_EQ(dlHandler, nullptr) << "the parser stays loaded";
        SandboxTest::TearDown();
    }
    // The whole cycle of one pass that read `records` records to the end.
    static std::vector<std::string> fullPass(const std::string &table, int records)
    {
        std::vector<std::string> t{"load", "set " + table + " r"};
        // One call more than there are records, since the reader learns of the end from a call
        // that returns no record. Three records give four "get 0 1" lines.
        t.insert(t.end(), records + 1, "get 0 1");
        t.insert(t.end(), {"end", "unload"});
        return t;
    }
    // Serves one record of /volume1/s per entry ("FLAGS ANONUID FLAVOURS", client
    // hostN), reads the share and returns its clients.
    static std::vector<Client> readRecords(const std::vector<std::string> &records)
    {
        std::string table;
        // The index names the client, so the first entry "0 1025 1" becomes "/volume1/s host0 0
        // 1025 1". Callers build their expected names by the same count.
        for (size_t i = 0; i < records.size(); ++i)
            table += "/volume1/s host" + std::to_string(i) + " " + records[i] + "\n";
        vtest::writeFile("/etc/exports", table);
        NFSRuleExt *ext = nullptr;
        // EXPECT is used because ASSERT needs a function returning void. If the read fails, ext
        // stays null and the result is an empty vector, which the caller's comparison then
        // reports.
        EXPECT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/s", &ext), 1);
        vekonfs::RuleExtPtr owner(ext);
        return clientsOf(ext);
    }
};

TEST_F(ReadParser, OnePassLoadsReadsToTheEndAndUnloads)
{
    // The records of /volume1/a stand on both sides of another share, so a reader that stopped at
    // the first match or at the first other path would lose h3.
    vtest::writeFile("/etc/exports", "/volume1/a h1 0 1025 1\n/volume1/b h2 0 1025 1\n/volume1/a h3 0 1025 1\n");
    NFSRuleExt *ext = nullptr;
    ASSERT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/a", &ext), 1);
    vekonfs::RuleExtPtr owner(ext);
    EXPECT_STREQ(ext->path, "/volume1/a");
    EXPECT_THAT(clientsOf(ext), ElementsAre(Client{"h1"}, Client{"h3"}));
    EXPECT_EQ(vtest::takeTrace(), fullPass("/etc/exports", 3));

    NFSRule *basic = nullptr;
    // The match is the second of three records, and the trace below still shows four reads. It
    // also shows one load, so the basic form comes from a single pass over the table.
    ASSERT_EQ(VEKONFSRuleGet("/etc/exports", "/volume1/b", &basic), 1);
    vekonfs::RulePtr basicOwner(basic);
    EXPECT_THAT(clientsOf(basic), ElementsAre(Client{"h2"}));
    EXPECT_EQ(vtest::takeTrace(), fullPass("/etc/exports", 3));

    // Not found: the same whole pass, nothing stored.
    NFSRuleExt *untouched = reinterpret_cast<NFSRuleExt *>(&untouched);
    // No record matches, so the result is 0 and the pointer keeps its own address, the marker for
    // "nothing stored".
    EXPECT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/c", &untouched), 0);
    EXPECT_EQ(untouched, reinterpret_cast<NFSRuleExt *>(&untouched));
    EXPECT_EQ(vtest::takeTrace(), fullPass("/etc/exports", 3));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadParser, FlagsAndAnonymousUidBecomeClientFields)
{
    // The squash mode follows from the flag first and the uid second: 1024 gives the _1024 mode
    // and the other uids tried, such as 0 or 65534, give the _1025 mode. When both squash flags
    // are set, all_squash wins.
    struct Case {
        int flags, anonUid;
        Client expected; // client name filled in below
    } cases[] = {
        {0, 1025, {"", 1, NFS_SQUASH_NONE, 1}},
        {0, 1024, {"", 1, NFS_SQUASH_NONE, 1}}, // no squash flag: the uid does not matter
        {EXP_RO, 1025, {"", 0, NFS_SQUASH_NONE, 1}},
        {EXP_ROOT_SQUASH, 1024, {"", 1, NFS_SQUASH_ROOT_1024, 1}},
        {EXP_ROOT_SQUASH, 1025, {"", 1, NFS_SQUASH_ROOT_1025, 1}},
        {EXP_ROOT_SQUASH, 65534, {"", 1, NFS_SQUASH_ROOT_1025, 1}},
        {EXP_ALL_SQUASH, 1024, {"", 1, NFS_SQUASH_ALL_1024, 1}},
        {EXP_ALL_SQUASH, 0, {"", 1, NFS_SQUASH_ALL_1025, 1}},
        {EXP_ALL_SQUASH | EXP_ROOT_SQUASH, 1024, {"", 1, NFS_SQUASH_ALL_1024, 1}},
        {EXP_ALL_SQUASH | EXP_ROOT_SQUASH, 1025, {"", 1, NFS_SQUASH_ALL_1025, 1}},
        {EXP_ASYNC, 1025, {"", 1, NFS_SQUASH_NONE, 0}},
        {EXP_INSECURE, 1025, {"", 1, NFS_SQUASH_NONE, 1, 1}},
        {EXP_CROSSMNT, 1025, {"", 1, NFS_SQUASH_NONE, 1, 0, 1}},
        {EXP_RO | EXP_ALL_SQUASH | EXP_ASYNC | EXP_INSECURE | EXP_CROSSMNT, 1025,
         {"", 0, NFS_SQUASH_ALL_1025, 0, 1, 1}},
        // Bits the reader does not look at.
        {EXP_NOHIDE | EXP_NO_SUBTREE_CHECK | EXP_INSECURE_LOCKS | EXP_FSID | EXP_NOACL, 1024,
         {"", 1, NFS_SQUASH_NONE, 1}},
    };
    std::vector<std::string> records;
    std::vector<Client> expected;
    for (Case &c : cases) {
        // The size before the push is the index of this record, so the first case expects host0,
        // matching the names readRecords hands out.
        c.expected.client = "host" + std::to_string(records.size());
        // The trailing 1 is the sys flavour, which keeps sys at the Client default. Flags 0 with
        // uid 1025 give "0 1025 1".
        records.push_back(std::to_string(c.flags) + " " + std::to_string(c.anonUid) + " 1");
        expected.push_back(c.expected);
    }
    // All cases are records of one share and are read in one pass, so this also shows that the
    // fields of one client do not leak into the next.
    EXPECT_THAT(readRecords(records), ElementsAreArray(expected));
}

TEST_F(ReadParser, FlavourNumbersSetTheirFieldsAndOthersAreIgnored)
{
    // The order of the numbers does not matter and repeats do no harm. "390005,1" sets krb5p and
    // sys, while "0,2,6,390006,390002" sets nothing.
    struct Case {
        const char *flavours;
        int sys, krb5, krb5i, krb5p;
    } cases[] = {
        {"-", 0, 0, 0, 0},           {"1", 1, 0, 0, 0},
        {"390003", 0, 1, 0, 0},      {"390004", 0, 0, 1, 0},
        {"390005", 0, 0, 0, 1},      {"390005,1", 1, 0, 0, 1},
        {"390004,1,390003", 1, 1, 1, 0}, {"0,2,6,390006,390002", 0, 0, 0, 0},
        {"1,1,1,1,1,1,1,1", 1, 0, 0, 0}, // a full secinfo array without its end entry
    };
    std::vector<std::string> records;
    std::vector<Client> expected;
    for (const Case &c : cases) {
        // A new Client has sys set to 1, so all four flavour fields are overwritten; otherwise the
        // row "-" would expect a flavour the record lacks.
        Client client{"host" + std::to_string(records.size())};
        client.sys = c.sys;
        client.krb5 = c.krb5;
        client.krb5i = c.krb5i;
        client.krb5p = c.krb5p;
        records.push_back(std::string("0 1025 ") + c.flavours);
        expected.push_back(client);
    }
    EXPECT_THAT(readRecords(records), ElementsAreArray(expected));
}

TEST_F(ReadParser, FlavourTableIsExported)
{
    const std::pair<const char *, int> rows[] = {{"sys", 1}, {"krb5", 390003}, {"krb5i", 390004}, {"krb5p", 390005}};
    // Four named rows come first, and the row after them has a null name and number 0, which lets
    // code walk the table without knowing its length.
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(rgFlavMap[i].name, rows[i].first);
        EXPECT_EQ(rgFlavMap[i].number, rows[i].second);
    }
    EXPECT_EQ(rgFlavMap[4].name, nullptr);
    EXPECT_EQ(rgFlavMap[4].number, 0);
}

// Both readers, with the sentinel check of their out-parameter.
int readBoth(const char *table, const char *target)
{
    // Each pointer holds its own address, so any store by a reader that fails or finds nothing is
    // noticed.
    NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
    NFSRule *basic = reinterpret_cast<NFSRule *>(&basic);
    int a = VEKONFSRuleExtGet(table, target, &ext);
    int b = VEKONFSRuleGet(table, target, &basic);
    EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
    EXPECT_EQ(basic, reinterpret_cast<NFSRule *>(&basic));
    // The callers get one result for both readers. If the two disagree, -100 matches none of the
    // results the readers give here (-1, 0 and 1), so the caller's check fails.
    return a == b ? a : -100;
}

TEST_F(ReadParser, MissingParserFailsBothReaders)
{
    vtest::removeFile("/lib/libexportent.so");
    // The text inside the parentheses is the dynamic loader's own message, so this line depends on
    // the C library's wording. The newline belongs to the logged line.
    const std::string line =
        "nfs_dl_open_func dlopen failed. error = (/lib/libexportent.so: cannot open shared object file: "
        "No such file or directory)\n";
    EXPECT_EQ(readBoth("/etc/exports", "/volume1/s"), -1);
    // The line appears twice because each reader tries to load the parser on its own.
    EXPECT_THAT(logged(), ElementsAre(line, line));
    EXPECT_EQ(vtest::lastError(), 0);
}

TEST_F(ReadParser, ParserLackingAnOperationIsClosedOnce)
{
    struct Case {
        const char *library, *missing;
    } cases[] = {
        {vtest::kFakeNoSet, "setexportent"},
        {vtest::kFakeNoGet, "getexportent"},
        {vtest::kFakeNoEnd, "endexportent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        // The previous round ended with its library unloaded. That matters because dlopen hands
        // back a library already loaded under the same name and would not look at the new file.
        vtest::useParser(c.library);
        // Our own reference keeps the library mapped; a second close by the
        // reader would drop it and show as an unload.
        void *own = dlopen("/lib/libexportent.so", RTLD_LAZY);
        ASSERT_NE(own, nullptr);
        // This load comes from the test's own dlopen, and taking the trace here removes it from
        // what the reader is checked for.
        EXPECT_EQ(vtest::takeTrace(), std::vector<std::string>{"load"});

        NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
        EXPECT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/s", &ext), -1);
        EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
        EXPECT_EQ(dlHandler, nullptr);
        EXPECT_THAT(logged(), ElementsAre(std::string("nfs_dl_open_func dlsym failed. error=(/lib/libexportent.so: "
                                                      "undefined symbol: ") +
                                          c.missing + ")\n"));
        // The reader's dlopen raised only the reference count of a mapped library, so no "load" is
        // traced. No "unload" means it did not close more often than it opened.
        EXPECT_THAT(vtest::takeTrace(), IsEmpty()) << "no operation called, library still mapped";

        NFSSetExportEntFunc set = nullptr;
        NFSGetExportEntFunc get = nullptr;
        NFSEndExportEntFunc end = nullptr;
        EXPECT_EQ(VEKONFSDlOpenFunc(&set, &get, &end), -1);
        // The two operations that were found are not stored either, so a caller of a failed load
        // sees none of the three set.
        EXPECT_TRUE(set == nullptr && get == nullptr && end == nullptr) << "nothing stored";
        // Discards the line logged by the direct call, so the next round sees only the line of its
        // own reader.
        logged();

        dlclose(own);
        // Our reference must have been the last one. A handle the reader had left open would keep
        // the library mapped, and "unload" would be missing.
        EXPECT_EQ(vtest::takeTrace(), std::vector<std::string>{"unload"});
        EXPECT_EQ(vtest::lastError(), 0);
    }
}

TEST_F(ReadParser, LoaderHandsOutTheParsersOperations)
{
    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    ASSERT_EQ(VEKONFSDlOpenFunc(&set, &get, &end), 0);
    ASSERT_NE(dlHandler, nullptr);
    // Comparing with dlsym needs the library still loaded, so these checks come before the close.
    EXPECT_EQ(reinterpret_cast<void *>(set), dlsym(dlHandler, "setexportent"));
    EXPECT_EQ(reinterpret_cast<void *>(get), dlsym(dlHandler, "getexportent"));
    EXPECT_EQ(reinterpret_cast<void *>(end), dlsym(dlHandler, "endexportent"));
    VEKONFSDlCloseFunc();
    EXPECT_EQ(dlHandler, nullptr);
    VEKONFSDlCloseFunc(); // nothing loaded: nothing to do
    // Two closes after one open give a single "unload": the first one resets dlHandler, and the
    // second finds nothing to close.
    EXPECT_EQ(vtest::takeTrace(), (std::vector<std::string>{"load", "unload"}));

    // Without a place for every operation nothing is loaded.
    EXPECT_EQ(VEKONFSDlOpenFunc(&set, nullptr, &end), -1);
    EXPECT_EQ(dlHandler, nullptr);
    EXPECT_THAT(vtest::takeTrace(), IsEmpty());
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadParser, ParserFailingMidTableIsAnErrorNotAShorterTable)
{
    // A matching record before, after or on both sides of the failure makes no difference: neither
    // reader returns a rule or reports "not found".
    struct Case {
        const char *table;
        int reads; // getexportent calls up to the failing one
    } cases[] = {
        {"/volume1/s h1 0 1025 1\n!fail 5\n/volume1/s h2 0 1025 1\n", 2},
        {"!fail 5\n/volume1/s h1 0 1025 1\n", 1}, // before any record: not "not found"
        {"/volume1/s h1 0 1025 1\n/volume1/s h2 0 1025 1\n!fail 5\n", 3},
    };
    const std::string line = "nfs_rule_get failed to read /etc/exports, errno=" + std::string(strerror(EIO));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        vtest::writeFile("/etc/exports", c.table);
        vtest::clearError();
        NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
        EXPECT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/s", &ext), -1);
        EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
        EXPECT_THAT(logged(), ElementsAre(line));
        // The failing call is counted, so one record followed by "!fail 5" gives two reads. The
        // table is still closed and the library unloaded after the failure.
        std::vector<std::string> expected{"load", "set /etc/exports r"};
        expected.insert(expected.end(), c.reads, "get 0 1");
        expected.insert(expected.end(), {"end", "unload"});
        EXPECT_EQ(vtest::takeTrace(), expected);

        NFSRule *basic = reinterpret_cast<NFSRule *>(&basic);
        EXPECT_EQ(VEKONFSRuleGet("/etc/exports", "/volume1/s", &basic), -1);
        EXPECT_EQ(basic, reinterpret_cast<NFSRule *>(&basic));
        EXPECT_THAT(logged(), ElementsAre(line));
        // Throws away the trace of the basic reader, which would otherwise be mixed into the next
        // round's trace.
        vtest::takeTrace();
    }
}

TEST_F(ReadParser, ErrnoLeftOverFromBeforeTheReadIsNoFailure)
{
    vtest::writeFile("/etc/exports", "/volume1/s h1 0 1025 1\n");
    NFSRuleExt *ext = nullptr;
    // The failure messages carry errno, so a value left by earlier code must not be taken for one
    // set by the parser. With EBADF in place the read must still give 1.
    errno = EBADF;
    ASSERT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/s", &ext), 1);
    VEKONFSRuleExtFree(ext);
}

TEST_F(ReadParser, OutOfMemoryWhileReadingFreesAndUnloads)
{
    vtest::writeFile("/etc/exports", "/volume1/s h1 0 1025 1\n/volume1/x h9 0 1025 1\n/volume1/s h2 0 1025 1\n");
    const std::string line = "nfs_rule_get Failed to allocate memory for: errno=" + kNoMem;
    // The rule is allocated before the first record is read, hence 0 reads. The first client
    // follows record 1, and the second follows record 3, because the record of /volume1/x needs no
    // allocation.
    struct Case {
        int failingMalloc; // 1 the rule, 2 the first client, 3 the second
        int reads;
    } cases[] = {{1, 0}, {2, 1}, {3, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failingMalloc);
        NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
        vtest::failLibraryMalloc(c.failingMalloc);
        EXPECT_EQ(VEKONFSRuleExtGet("/etc/exports", "/volume1/s", &ext), -1);
        // Stopped before the checks, so that allocations made while checking or reporting are not
        // hit by the fault.
        vtest::stopAllocFaults();
        EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
        EXPECT_THAT(logged(), ElementsAre(line));
        // Running out of memory during the read leaves the error code at 0, unlike a failed
        // conversion to the basic form, which sets ERR_NO_MEMORY.
        EXPECT_EQ(vtest::lastError(), 0);
        std::vector<std::string> expected{"load", "set /etc/exports r"};
        expected.insert(expected.end(), c.reads, "get 0 1");
        // Even with no record read the table was opened, so "end" and "unload" follow in each
        // case.
        expected.insert(expected.end(), {"end", "unload"});
        EXPECT_EQ(vtest::takeTrace(), expected);
    }
}

TEST_F(ReadParser, BasicReaderReportsAFailedConversion)
{
    vtest::writeFile("/etc/exports", "/volume1/s h1 0 1025 1\n");
    NFSRule *basic = reinterpret_cast<NFSRule *>(&basic);
    vtest::failLibraryMalloc(3); // after the extended rule and its client: the basic rule
    EXPECT_EQ(VEKONFSRuleGet("/etc/exports", "/volume1/s", &basic), -1);
    vtest::stopAllocFaults();
    EXPECT_EQ(basic, reinterpret_cast<NFSRule *>(&basic));
    // The conversion logs its own failure first, then the reader that asked for it. The read
    // itself had succeeded, so no read error appears.
    EXPECT_THAT(logged(), ElementsAre("nfs_extend_option_map Failed to allocate memory",
                                      "nfs_rule_get VEKONFSMapExtRuleToRule faild"));
    EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
}

} // namespace
