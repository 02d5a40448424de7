// Reading one share's rules out of export tables through the real parser.
#include <string>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using vtest::Client;
using vtest::clientsOf;

namespace {

// Installs the real parser, which turns option text such as "rw" or "sec=krb5" into the fields
// checked here. Each test must end with it unloaded.
class ReadTable : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::useParser(vtest::kRealParser);
    }
    void TearDown() override
    {
        EXPECT_EQ(dlHandler, nullptr) << "the parser stays loaded";
        SandboxTest::TearDown();
    }
};

std::vector<std::string> hostsOf(const NFSRuleExt *rule)
{
    std::vector<std::string> hosts;
    for (const Client &c : clientsOf(rule))
        hosts.push_back(c.client + (c.writable ? "/rw" : "/ro"));
    return hosts;
}

// The extended rule read for target, or null when the result is not 1.
vekonfs::RuleExtPtr readExt(const char *table, const char *target, int expected = 1)
{
    // Holds its own address until the reader stores a rule, so a store without a match can be told
    // apart from none.
    NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
    const int result = VEKONFSRuleExtGet(table, target, &ext);
    EXPECT_EQ(result, expected) << table << " " << target;
    if (result != 1) {
        EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext)) << "stored although not found";
        // The marker address must not reach the owning pointer, which would try to free it.
        // Callers that go on to use the rule check for null first.
        return nullptr;
    }
    return vekonfs::RuleExtPtr(ext);
}

TEST_F(ReadTable, MissingTableHoldsNoRule)
{
    // A table that does not exist counts as an empty one: the result is 0, nothing is logged, and
    // the parser is unloaded again.
    readExt("/etc/exports", "/volume1/s", 0);
    NFSRule *basic = reinterpret_cast<NFSRule *>(&basic);
    EXPECT_EQ(VEKONFSRuleGet("/etc/exports_veko", "/volume1/s", &basic), 0);
    EXPECT_EQ(basic, reinterpret_cast<NFSRule *>(&basic));
    EXPECT_EQ(dlHandler, nullptr);
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadTable, EveryEntryOfTheShareGivesOneClientInTableOrder)
{
    // The share appears on three lines, with several clients on two of them. The neighbours
    // /volume1/sub and /volume1/s/deeper begin with the same text and must not match.
    vtest::writeFile("/etc/exports", "/volume1/s h1(rw) h2(ro)\n"
                                     "/volume1/other h9(rw)\n"
                                     "/volume1/s h3(rw)\n"
                                     "/volume1/sub h8(rw)\n"
                                     "/volume1/s/deeper h7(rw)\n"
                                     "/volume1/s h1(ro) 10.0.0.0/8(rw)\n");
    auto ext = readExt("/etc/exports", "/volume1/s");
    ASSERT_TRUE(ext);
    EXPECT_STREQ(ext->path, "/volume1/s");
    // The client listed twice gives two nodes.
    EXPECT_THAT(hostsOf(ext.get()), ElementsAre("h1/rw", "h2/ro", "h3/rw", "h1/ro", "10.0.0.0/8/rw"));
    // The temporary rule lives until the end of the full expression, so hostsOf can still copy the
    // names from it.
    EXPECT_THAT(hostsOf(readExt("/etc/exports", "/volume1/other").get()), ElementsAre("h9/rw"));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(ReadTable, PathsMatchExactlyAndWithCase)
{
    // One stored path is tried with a different case, with its last letter missing and with a
    // slash added. Each of these gives 0, and only the exact text gives 1.
    vtest::writeFile("/etc/exports", "/volume1/Share h1(rw)\n");
    readExt("/etc/exports", "/volume1/share", 0);
    readExt("/etc/exports", "/volume1/Shar", 0);
    readExt("/etc/exports", "/volume1/Share/", 0);
    readExt("/etc/exports", "/volume1/Share");
}

TEST_F(ReadTable, OptionsBecomeClientFields)
{
    vtest::writeFile("/etc/exports",
                     "/volume1/s h1(ro,all_squash,anonuid=1024,anongid=100,insecure,crossmnt,async,sec=krb5:krb5p) "
                     "h2(rw,no_root_squash,sync,sec=sys) h3(rw,root_squash,anonuid=1025,sync,sec=krb5i)\n");
    auto ext = readExt("/etc/exports", "/volume1/s");
    ASSERT_TRUE(ext);
    // In h1, ro gives writable 0, async gives sync 0, and sec=krb5:krb5p sets those two flavours.
    // sys becomes 0 there because a sec list without sys does not grant it.
    EXPECT_THAT(clientsOf(ext.get()), ElementsAre(Client{"h1", 0, NFS_SQUASH_ALL_1024, 0, 1, 1, 0, 1, 0, 1},
                                                  Client{"h2", 1, NFS_SQUASH_NONE, 1, 0, 0, 1, 0, 0, 0},
                                                  Client{"h3", 1, NFS_SQUASH_ROOT_1025, 1, 0, 0, 0, 0, 1, 0}));

    // The basic form keeps access, squashing and write mode only.
    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSRuleGet("/etc/exports", "/volume1/s", &basic), 1);
    vekonfs::RulePtr owner(basic);
    EXPECT_STREQ(basic->path, "/volume1/s");
    // The extended-only fields fall back to the Client defaults here, so h1 compares equal with
    // sys 1 and krb5 0 although its entry says otherwise.
    EXPECT_THAT(clientsOf(basic), ElementsAre(Client{"h1", 0, NFS_SQUASH_ALL_1024, 0}, Client{"h2", 1, 0, 1},
                                              Client{"h3", 1, NFS_SQUASH_ROOT_1025, 1}));
}

TEST_F(ReadTable, ExportsMapIsKeyedByAnyText)
{
    vtest::writeFile("/etc/exports_map", "0A1B-C2D3 h1(rw)\n/volume1/s h2(rw)\n");
    // The same key is put into /etc/exports as well, so the refusal below cannot be explained by
    // an absent entry.
    vtest::writeFile("/etc/exports", "0A1B-C2D3 h1(rw)\n");
    auto ext = readExt("/etc/exports_map", "0A1B-C2D3");
    ASSERT_TRUE(ext);
    EXPECT_STREQ(ext->path, "0A1B-C2D3");
    EXPECT_THAT(hostsOf(ext.get()), ElementsAre("h1/rw"));
    EXPECT_THAT(logged(), IsEmpty());

    // Only the exact table name lifts the share path test; the basic reader never does.
    for (const char *table : {"/etc/exports", "/etc/exports_map/", "/etc/exports_mapx"}) {
        // Cleared for each table, so the error found afterwards was set by this read.
        vtest::clearError();
        readExt(table, "0A1B-C2D3", -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID) << table;
    }
    EXPECT_THAT(logged(), IsEmpty());
    NFSRule *basic = reinterpret_cast<NFSRule *>(&basic);
    EXPECT_EQ(VEKONFSRuleGet("/etc/exports_map", "0A1B-C2D3", &basic), -1);
    EXPECT_EQ(basic, reinterpret_cast<NFSRule *>(&basic));
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    // The basic reader logs a refused target, while the extended one refuses without a log line,
    // as the empty log after the loop shows.
    EXPECT_THAT(logged(), ElementsAre("nfs_rule_get Bad paramters: szTargetPath=0A1B-C2D3"));
}

TEST_F(ReadTable, BadParametersAreRefusedBeforeTheParserIsLoaded)
{
    NFSRuleExt *ext = nullptr;
    NFSRule *basic = nullptr;
    // Besides null and empty arguments, a target outside the share paths (/mnt/s) is refused. A
    // null target is refused even for /etc/exports_map, where any other text may be a key.
    struct Case {
        const char *table, *target;
        bool nullOut;
    } cases[] = {
        {nullptr, "/volume1/s", false}, {"", "/volume1/s", false}, {"/etc/exports", nullptr, false},
        {"/etc/exports", "/volume1/s", true}, {"/etc/exports", "/mnt/s", false}, {"/etc/exports", "", false},
        {"/etc/exports_map", nullptr, false},
    };
    vtest::removeFile("/lib/libexportent.so"); // a load attempt would log
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.table ? c.table : "(null)") << " " << (c.target ? c.target : "(null)")
                                        << " nullOut " << c.nullOut);
        vtest::clearError();
        EXPECT_EQ(VEKONFSRuleExtGet(c.table, c.target, c.nullOut ? nullptr : &ext), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_THAT(logged(), IsEmpty());
        vtest::clearError();
        EXPECT_EQ(VEKONFSRuleGet(c.table, c.target, c.nullOut ? nullptr : &basic), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        // The basic reader logs the same line whichever argument is at fault, with the target in
        // it. A null target appears as "(null)".
        EXPECT_THAT(logged(), ElementsAre(std::string("nfs_rule_get Bad paramters: szTargetPath=") +
                                          (c.target ? c.target : "(null)")));
    }
    // Both pointers are passed in by most cases and started out null, so this shows that no
    // refused call stored anything.
    EXPECT_EQ(ext, nullptr);
    EXPECT_EQ(basic, nullptr);
}

TEST_F(ReadTable, LongTargetMatchesInFullAndIsCutInTheRule)
{
    // 9 characters of prefix and 600 of filler give a path of 609 characters.
    const std::string path = "/volume1/" + std::string(600, 'd');
    vtest::writeFile("/etc/exports", path + " h1(rw)\n");
    auto ext = readExt("/etc/exports", path.c_str());
    ASSERT_TRUE(ext);
    // The rule's path field holds at most NFS_PATH_SIZE - 1 characters and the terminator, so the
    // path in a rule may be shorter than the target that found it.
    EXPECT_EQ(std::string(ext->path), path.substr(0, NFS_PATH_SIZE - 1));
    EXPECT_THAT(hostsOf(ext.get()), ElementsAre("h1/rw"));
    // The comparison uses the whole target, not the cut copy.
    readExt("/etc/exports", path.substr(0, NFS_PATH_SIZE - 1).c_str(), 0);
}

} // namespace
