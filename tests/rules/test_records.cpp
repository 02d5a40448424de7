// Rule records: release, conversion between the two forms, share path test.
#include <errno.h>

#include <string>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using vtest::Client;
using vtest::clientsOf;

namespace {

// Fixture for calls that build and free rule records in memory. The tests read the library's log
// and last error code as well as its results.
class Records : public vtest::SandboxTest {
protected:
    void TearDown() override
    {
        // Fault injection ends before the base class tears down, so a failure still armed when a
        // test stops cannot reach the teardown.
        vtest::stopAllocFaults();
        SandboxTest::TearDown();
    }
};

// The first seven characters decide, compared with case: "/volum" is one short and fails, while
// "/volume1/../etc" passes because ".." is not looked at here.
TEST_F(Records, CheckPathTestsOnlyTheSevenCharacterPrefix)
{
    struct Case {
        const char *text;
        int expected;
    } cases[] = {
        {"/volume", 1},          {"/volume1/share", 1}, {"/volumeUSB1/usbshare1-1", 1}, {"/volumeSATA", 1},
        {"/volume1/../etc", 1},  {nullptr, 0},          {"", 0},                        {"/volum", 0},
        {"/mnt/volume1/s", 0},   {" /volume1", 0},      {"/Volume1", 0},                {"volume1", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(VEKONFSCheckPath(c.text), c.expected) << (c.text ? c.text : "(null)");
    // A path that does not match is reported through the return value alone: no log line, and the
    // error code stays 0.
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_EQ(vtest::lastError(), 0);
}

TEST_F(Records, ReleaseAcceptsNullAndFreesWholeChains)
{
    VEKONFSRuleFree(nullptr);
    VEKONFSRuleExtFree(nullptr);
    // The leak checker of the sanitizer build sees any node left behind.
    VEKONFSRuleFree(vtest::makeRule("/volume1/a", {{"h1"}, {"h2"}, {"h3"}}).release());
    // release() gives up the smart pointer's ownership first; otherwise the chain would be freed a
    // second time when the temporary dies.
    VEKONFSRuleExtFree(vtest::makeRuleExt("/volume1/a", {{"h1"}, {"h2"}, {"h3"}}).release());
}

TEST_F(Records, ExtendedToBasicAndBackResetsPortsCrossmountAndFlavours)
{
    // Between them the two clients hold, for each of the six trailing flags, a value opposite to
    // the one it is reset to. A converter that merely carried a flag over would therefore show up
    // in the final comparison.
    Client ext{"10.0.0.0/8", 0, NFS_SQUASH_ALL_1025, 0, /*insecure*/ 1, /*crossmnt*/ 1, 0, 0, 0, /*krb5p*/ 1};
    // Values outside the usual ranges pass through unchanged.
    Client odd{"*", 7, 9, -1, 0, 0, 0, 1, 1, 0};
    auto input = vtest::makeRuleExt("/volume1/share", {ext, odd});

    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSMapExtRuleToRule(input.get(), &basic), 0);
    // The converted rule is a separate allocation that the caller must free. The owner is set up
    // after the assertion, once the pointer is known to come from a successful call.
    vekonfs::RulePtr basicOwner(basic);
    EXPECT_STREQ(basic->path, "/volume1/share");
    EXPECT_THAT(clientsOf(basic), ElementsAre(Client{"10.0.0.0/8", 0, NFS_SQUASH_ALL_1025, 0},
                                              Client{"*", 7, 9, -1}));

    NFSRuleExt *back = nullptr;
    // The input is the result of the first conversion, so whatever the basic form cannot hold is
    // already gone and has to be filled with defaults.
    ASSERT_EQ(VEKONFSMapRuleToExtRule(basic, &back), 0);
    vekonfs::RuleExtPtr backOwner(back);
    EXPECT_STREQ(back->path, "/volume1/share");
    // Secure ports, no cross-mounting, sys alone.
    EXPECT_THAT(clientsOf(back), ElementsAre(Client{"10.0.0.0/8", 0, NFS_SQUASH_ALL_1025, 0, 0, 0, 1, 0, 0, 0},
                                             Client{"*", 7, 9, -1, 0, 0, 1, 0, 0, 0}));

    // The converters never change their input.
    EXPECT_THAT(clientsOf(input.get()), ElementsAre(ext, odd));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Records, RuleWithoutClientsConvertsToRuleWithoutClients)
{
    auto ext = vtest::makeRuleExt("/volume2/empty", {});
    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSMapExtRuleToRule(ext.get(), &basic), 0);
    vekonfs::RulePtr basicOwner(basic);
    EXPECT_STREQ(basic->path, "/volume2/empty");
    // An empty client list is a null pointer in both forms, not a node with an empty name.
    EXPECT_EQ(basic->clients, nullptr);

    NFSRuleExt *back = nullptr;
    ASSERT_EQ(VEKONFSMapRuleToExtRule(basic, &back), 0);
    vekonfs::RuleExtPtr backOwner(back);
    EXPECT_STREQ(back->path, "/volume2/empty");
    EXPECT_EQ(back->clients, nullptr);
}

TEST_F(Records, FullLengthTextsAreCopiedWhole)
{
    // The 9 is the length of "/volume1/" and the 1 leaves room for the terminating null, so the
    // path fills its field exactly. A copy that stopped one character early would fail the
    // comparison.
    const std::string path = "/volume1/" + std::string(NFS_PATH_SIZE - 1 - 9, 'p');
    const std::string host = std::string(NFS_CLIENT_SIZE - 1, 'h');
    auto ext = vtest::makeRuleExt(path, {{host}});
    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSMapExtRuleToRule(ext.get(), &basic), 0);
    vekonfs::RulePtr basicOwner(basic);
    EXPECT_EQ(basic->path, path);
    EXPECT_EQ(basic->clients->client, host);
}

// Converts in one direction through the C interface, with a sentinel in *out.
enum class Direction { ToBasic, ToExtended };

// Both inputs are built on each call and freed on return. The sentinel's address stands in for the
// result pointer, so the caller can see whether the library wrote to it.
int convert(Direction d, bool nullInput, bool nullOut, void **sentinel)
{
    auto ext = vtest::makeRuleExt("/volume1/s", {{"a"}, {"b"}});
    auto basic = vtest::makeRule("/volume1/s", {{"a"}, {"b"}});
    if (d == Direction::ToBasic)
        return VEKONFSMapExtRuleToRule(nullInput ? nullptr : ext.get(),
                                       nullOut ? nullptr : reinterpret_cast<NFSRule **>(sentinel));
    return VEKONFSMapRuleToExtRule(nullInput ? nullptr : basic.get(),
                                   nullOut ? nullptr : reinterpret_cast<NFSRuleExt **>(sentinel));
}

TEST_F(Records, BadParametersAreRefused)
{
    for (Direction d : {Direction::ToBasic, Direction::ToExtended}) {
        // Each pass makes exactly one of the two parameters null, so one check cannot hide the
        // absence of the other.
        for (auto [nullInput, nullOut] : {std::pair{true, false}, std::pair{false, true}}) {
            SCOPED_TRACE(testing::Message() << "direction " << int(d) << " nullInput " << nullInput);
            vtest::clearError();
            // The variable holds its own address, a value no conversion would return. If it is
            // unchanged afterwards, *out was not written, not even with null.
            void *out = &out;
            EXPECT_EQ(convert(d, nullInput, nullOut, &out), -1);
            EXPECT_EQ(out, &out);
            EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
            // logged() hands out just the lines added since its last call, so each pass expects a
            // single line.
            EXPECT_THAT(logged(), ElementsAre("nfs_extend_option_map Bad paramters"));
        }
    }
}

TEST_F(Records, AllocationFailuresLeaveNothingBehind)
{
    const std::string noMem = strerror(ENOMEM);
    struct Case {
        Direction direction;
        // With 3, the rule and its first node already exist when the failure comes, so a partly
        // built chain has to be released. That case logs two lines, one for the node and one for
        // the conversion as a whole.
        int failingMalloc; // 1 the rule, 2 the first node, 3 the second node
        std::vector<std::string> lines;
    } cases[] = {
        {Direction::ToBasic, 1, {"nfs_extend_option_map Failed to allocate memory"}},
        {Direction::ToBasic,
         3,
         {"nfs_extend_option_map Failed to allocate memory",
          "nfs_extend_option_map Failed to VEKONFSMapExtendOptToOpt"}},
        {Direction::ToExtended, 1, {"nfs_extend_option_map Failed to allocate memory for: errno=" + noMem}},
        {Direction::ToExtended,
         3,
         {"nfs_extend_option_map Failed to allocate memory",
          "nfs_extend_option_map Failed to VEKONFSMapOptToExtOpt errno=" + noMem}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "direction " << int(c.direction) << " malloc " << c.failingMalloc);
        vtest::clearError();
        void *out = &out;
        // The inputs are built before the fault is armed, so that their own allocations can
        // neither fail nor shift the count.
        auto ext = vtest::makeRuleExt("/volume1/s", {{"a"}, {"b"}});
        auto basic = vtest::makeRule("/volume1/s", {{"a"}, {"b"}});
        vtest::failLibraryMalloc(c.failingMalloc);
        int result = c.direction == Direction::ToBasic
                         ? VEKONFSMapExtRuleToRule(ext.get(), reinterpret_cast<NFSRule **>(&out))
                         : VEKONFSMapRuleToExtRule(basic.get(), reinterpret_cast<NFSRuleExt **>(&out));
        // Faults stop right after the call, before the checks below allocate strings of their own.
        vtest::stopAllocFaults();
        EXPECT_EQ(result, -1);
        // The result pointer is set on success alone; a caller never sees a half-built rule.
        EXPECT_EQ(out, &out);
        EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
        EXPECT_EQ(logged(), c.lines);
    }
}

} // namespace
