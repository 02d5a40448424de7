// Lookups in /etc/exports_map: by share path with the optional GUID check
// against share_right.map, and by GUID. Runs on the fake parser (records
// "KEY HOST FLAGS ANONUID FLAVOURS").
#include <errno.h>

#include <string>
#include <type_traits>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using vtest::Client;
using vtest::clientsOf;

namespace {

const char kShareRight[] = "/usr/veko/etc/share_right.map";

// Gives each test the same two tables and the fake parser, and checks afterwards that no lookup
// left the parser loaded.
class Lookup : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::useParser(vtest::kFakeParser);
        // One share keyed by its path, one on a GUID-identified disk keyed by its GUID.
        vtest::writeFile("/etc/exports_map", "/volume1/s h1 0 1025 1\n"
                                             "/volume1/other h9 0 1025 1\n"
                                             "0A1B-USB2 h2 1 1025 390003\n"
                                             "/volume1/s h3 16 1025 1\n");
        // The sections cover a GUID without a key in exports_map (s), one with such a key (usb), a
        // section lacking the guid line and one whose guid is empty.
        vtest::writeFile(kShareRight, "[s]\nguid=0A1B-C2D3\n[usb]\nguid=0A1B-USB2\n[noguid]\ncomment=x\n"
                                      "[emptyguid]\nguid=\n");
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early, possibly before it stopped its own allocation
        // faults, so they are ended here before the remaining checks.
        vtest::stopAllocFaults();
        EXPECT_EQ(dlHandler, nullptr);
        SandboxTest::TearDown();
    }
};

// The two /volume1/s records of SetUp in table order. The flags value 16 of h3 reads as sync 0;
// the other fields come out as the Client defaults.
const std::vector<Client> kShareClients{Client{"h1"}, Client{"h3", 1, NFS_SQUASH_NONE, 0}};

// Both map lookups for one key: the clients found (basic ones read as defaults
// in the extended-only fields), or the result when it is not 1.
struct MapResult {
    int result;
    std::vector<Client> clients;
};

// Rule is deduced from the lookup passed in, so the extended and the basic form go through the
// same checks.
template <typename Rule> MapResult lookUp(int (*lookup)(const NFSShareMapKey *, Rule **), const NFSShareMapKey &key)
{
    // The pointer starts out holding its own address, a value no found rule can have. A lookup
    // that stores anything without finding a rule, even null, therefore shows up.
    Rule *rule = reinterpret_cast<Rule *>(&rule);
    int r = lookup(&key, &rule);
    if (r != 1) {
        EXPECT_EQ(rule, reinterpret_cast<Rule *>(&rule)) << "stored although not found";
        return {r, {}};
    }
    // The clients are copied out before the rule is freed below, so the returned values do not
    // depend on the rule's memory.
    std::vector<Client> clients = clientsOf(rule);
    EXPECT_STREQ(rule->path, key.sharePath);
    // Each rule type has its own free function. The choice is made at compile time because the
    // branch for the other type would not compile.
    if constexpr (std::is_same_v<Rule, NFSRule>)
        VEKONFSRuleFree(rule);
    else
        VEKONFSRuleExtFree(rule);
    return {r, clients};
}

MapResult extMapGet(const NFSShareMapKey &key) { return lookUp(VEKONFSRuleExtMapGet, key); }
MapResult mapGet(const NFSShareMapKey &key) { return lookUp(VEKONFSRuleMapGet, key); }

TEST_F(Lookup, MapLookupsCheckTheGuidWhenGiven)
{
    // Without a GUID the share name plays no part. With one, the section named by the share must
    // hold exactly the same text, and the path must then have an entry: the usb row passes the
    // GUID check and still gives 0.
    struct Case {
        const char *what;
        NFSShareMapKey key;
        int expected;
    } cases[] = {
        // A stored GUID that differs shows the file is not read without one.
        {"no guid: no check", {"s", "/volume1/s", nullptr}, 1},
        {"no guid, unknown share", {"nosuchshare", "/volume1/s", nullptr}, 1},
        {"guid matches", {"s", "/volume1/s", "0A1B-C2D3"}, 1},
        {"guid differs in case", {"s", "/volume1/s", "0a1b-c2d3"}, 0},
        {"guid differs", {"s", "/volume1/s", "0A1B-C2D4"}, 0},
        {"guid is a prefix", {"s", "/volume1/s", "0A1B"}, 0},
        {"no section", {"nosuchshare", "/volume1/s", "0A1B-C2D3"}, 0},
        {"section without guid", {"noguid", "/volume1/s", "0A1B-C2D3"}, 0},
        {"empty guid against a stored one", {"s", "/volume1/s", ""}, 0},
        {"empty guid against an empty one", {"emptyguid", "/volume1/s", ""}, 1},
        {"guid matches, no entry under the path", {"usb", "/volumeUSB1/usbshare1", "0A1B-USB2"}, 0},
        {"path differs in case", {"s", "/volume1/S", nullptr}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared in each round so that the check at the end of the loop sees an error set by this
        // case and not by an earlier one.
        vtest::clearError();
        // One list serves both forms, since the extended-only fields of h1 and h3 hold the very
        // defaults that basic clients read as.
        const std::vector<Client> expectedExt = c.expected == 1 ? kShareClients : std::vector<Client>{};
        MapResult ext = extMapGet(c.key);
        EXPECT_EQ(ext.result, c.expected);
        EXPECT_EQ(ext.clients, expectedExt);
        MapResult basic = mapGet(c.key);
        EXPECT_EQ(basic.result, c.expected);
        EXPECT_EQ(basic.clients, expectedExt);
        EXPECT_THAT(logged(), IsEmpty());
        EXPECT_EQ(vtest::lastError(), 0);
    }
}

TEST_F(Lookup, MissingShareRightMapMeansNotFound)
{
    // With the file gone a given GUID cannot be confirmed, which counts as not found (0) and not
    // as a failure (-1). A key without a GUID still succeeds.
    vtest::removeFile(kShareRight);
    EXPECT_EQ(extMapGet({"s", "/volume1/s", "0A1B-C2D3"}).result, 0);
    EXPECT_EQ(mapGet({"s", "/volume1/s", "0A1B-C2D3"}).result, 0);
    EXPECT_EQ(extMapGet({"s", "/volume1/s", nullptr}).result, 1);
    EXPECT_THAT(logged(), IsEmpty());
}

// Expects a lookup to return -1, set ERR_PARAM_INVALID and leave the out-parameter alone. With
// nullOut set the lookup gets no out-parameter, so the check of out holds trivially.
template <typename Rule>
void expectRefused(int (*lookup)(const NFSShareMapKey *, Rule **), const NFSShareMapKey *key, bool nullOut)
{
    vtest::clearError();
    Rule *out = reinterpret_cast<Rule *>(&out);
    EXPECT_EQ(lookup(key, nullOut ? nullptr : &out), -1);
    EXPECT_EQ(out, reinterpret_cast<Rule *>(&out));
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
}

TEST_F(Lookup, IncompleteKeysAreRefused)
{
    // Each key lacks one part, while full lacks none and is paired with a null out-parameter. The
    // GUID differs from the one stored for s, but the refusals come from the missing parts.
    const NFSShareMapKey noName{nullptr, "/volume1/s", "0A1B-USB2"}, noPath{"s", nullptr, "0A1B-USB2"},
        noGuid{"usb", "/volumeUSB1/u", nullptr}, emptyGuid{"usb", "/volumeUSB1/u", ""},
        full{"usb", "/volumeUSB1/u", "0A1B-USB2"};
    // The two kinds of lookup need different parts. The map lookups take a null or empty GUID but
    // need a share name; the GUID lookup ignores the name but needs a GUID. Both need the path.
    struct Case {
        const char *what;
        const NFSShareMapKey *key;
        bool nullOut, byPath, byGuid; // refused by the map lookups, by the GUID lookup
    } cases[] = {
        {"null key", nullptr, false, true, true},
        {"null out", &full, true, true, true},
        {"null shareName", &noName, false, true, false},
        {"null sharePath", &noPath, false, true, true},
        {"null guid", &noGuid, false, false, true},
        {"empty guid", &emptyGuid, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.byPath) {
            expectRefused(VEKONFSRuleExtMapGet, c.key, c.nullOut);
            expectRefused(VEKONFSRuleMapGet, c.key, c.nullOut);
        }
        if (c.byGuid)
            expectRefused(VEKONFSRuleGetByGUID, c.key, c.nullOut);
        EXPECT_THAT(logged(), IsEmpty());
    }
}

TEST_F(Lookup, MapLookupFailures)
{
    const NFSShareMapKey key{"s", "/volume1/s", "0A1B-C2D3"};
    // The 5 in the "!fail 5" lines below is the errno the fake parser reports, which is EIO on
    // Linux.
    const std::string readFailure = "nfs_rule_get failed to read /etc/exports_map, errno=" + std::string(strerror(EIO));
    const std::string lookupFailure = "nfs_rule_map_get Failed to VEKONFSRuleGet. szSharePath:/volume1/s";

    // No memory for the hash of the share's section.
    vtest::failHashAlloc();
    EXPECT_EQ(extMapGet(key).result, -1);
    EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
    EXPECT_THAT(logged(), ElementsAre("nfs_rule_map_get Failed to allocate memory for hash. errno:" +
                                      std::to_string(ENOMEM)));

    // The table cannot be read.
    vtest::writeFile("/etc/exports_map", "/volume1/s h1 0 1025 1\n!fail 5\n");
    // The matching h1 record comes before the failing line, yet the result is -1: a partly read
    // table yields no rule.
    EXPECT_EQ(extMapGet(key).result, -1);
    // The reader logs first and the map lookup adds its own line. logged() hands over the lines
    // since its previous call, so the same pair is expected again for the basic form.
    EXPECT_THAT(logged(), ElementsAre(readFailure, lookupFailure));
    EXPECT_EQ(mapGet(key).result, -1);
    EXPECT_THAT(logged(), ElementsAre(readFailure, lookupFailure));

    // The basic form cannot be built: the rule, its client, then the basic rule.
    vtest::writeFile("/etc/exports_map", "/volume1/s h1 0 1025 1\n");
    vtest::clearError();
    // The count relies on the single matching record written above. A second client of /volume1/s
    // would take the third allocation, and the failure would then hit the read and not the
    // conversion.
    vtest::failLibraryMalloc(3);
    EXPECT_EQ(mapGet(key).result, -1);
    vtest::stopAllocFaults();
    EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
    EXPECT_THAT(logged(), ElementsAre("nfs_extend_option_map Failed to allocate memory",
                                      "nfs_rule_map_get VEKONFSMapExtRuleToRule faild"));
}

TEST_F(Lookup, ByGuidHandsTheRuleBackUnderTheSharePath)
{
    struct Case {
        const char *what;
        NFSShareMapKey key;
        std::string path; // of the rule found
    } cases[] = {
        {"found", {"usb", "/volumeUSB1/usbshare1", "0A1B-USB2"}, "/volumeUSB1/usbshare1"},
        // share_right.map is not consulted, nor is the share name.
        {"no share name", {nullptr, "/volumeUSB1/usbshare1", "0A1B-USB2"}, "/volumeUSB1/usbshare1"},
        {"name of another share", {"s", "/volumeUSB1/x", "0A1B-USB2"}, "/volumeUSB1/x"},
        {"empty share path", {"usb", "", "0A1B-USB2"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NFSRuleExt *ext = nullptr;
        ASSERT_EQ(VEKONFSRuleGetByGUID(&c.key, &ext), 1);
        // Takes ownership at once, so the rule is freed even when a later check in this round
        // fails.
        vekonfs::RuleExtPtr owner(ext);
        EXPECT_EQ(std::string(ext->path), c.path);
        // The record "h2 1 1025 390003" read field by field: flag 1 makes it read-only, no squash
        // flag is set, and flavour 390003 sets krb5 while sys stays 0.
        EXPECT_THAT(clientsOf(ext), ElementsAre(Client{"h2", 0, NFS_SQUASH_NONE, 1, 0, 0, 0, 1, 0, 0}));
    }
    // The map lookups do not find a GUID-keyed entry under the share's path.
    EXPECT_EQ(extMapGet({"usb", "/volumeUSB1/usbshare1", nullptr}).result, 0);
    // The GUID equals the one in section usb, so the check passes. The table is then searched by
    // path, where only the GUID is a key.
    EXPECT_EQ(extMapGet({"usb", "/volumeUSB1/usbshare1", "0A1B-USB2"}).result, 0);
    // Nor does the GUID lookup find a path-keyed entry under an unknown GUID.
    NFSShareMapKey unknown{"s", "/volume1/s", "0A1B-C2D3"};
    // This GUID is recorded for s in share_right.map, but exports_map has no entry keyed by it, so
    // the result is 0 and nothing is stored.
    NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
    EXPECT_EQ(VEKONFSRuleGetByGUID(&unknown, &ext), 0);
    EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Lookup, ByGuidCutsALongSharePath)
{
    // 12 characters of prefix and 600 of filler give a path of 612 characters.
    const std::string longPath = "/volumeUSB1/" + std::string(600, 'p');
    NFSShareMapKey key{"usb", longPath.c_str(), "0A1B-USB2"};
    NFSRuleExt *ext = nullptr;
    ASSERT_EQ(VEKONFSRuleGetByGUID(&key, &ext), 1);
    vekonfs::RuleExtPtr owner(ext);
    // A path that does not fit is no error: the rule keeps the first NFS_PATH_SIZE - 1 characters,
    // leaving room for the terminator.
    EXPECT_EQ(std::string(ext->path), longPath.substr(0, NFS_PATH_SIZE - 1));
}

TEST_F(Lookup, ByGuidPassesReadFailuresOn)
{
    // The wanted record precedes the failure, so returning it would hide that the rest of the
    // table was not read.
    vtest::writeFile("/etc/exports_map", "0A1B-USB2 h2 0 1025 1\n!fail 5\n");
    NFSShareMapKey key{"usb", "/volumeUSB1/u", "0A1B-USB2"};
    NFSRuleExt *ext = reinterpret_cast<NFSRuleExt *>(&ext);
    EXPECT_EQ(VEKONFSRuleGetByGUID(&key, &ext), -1);
    EXPECT_EQ(ext, reinterpret_cast<NFSRuleExt *>(&ext));
    EXPECT_THAT(logged(), ElementsAre("nfs_rule_get failed to read /etc/exports_map, errno=" +
                                      std::string(strerror(EIO))));
    // A read failure is reported through the result and the log, without setting the library's
    // error code.
    EXPECT_EQ(vtest::lastError(), 0);
}

} // namespace
