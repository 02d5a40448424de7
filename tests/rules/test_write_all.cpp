// Keeping /etc/exports, /etc/exports_veko and /etc/exports_map in step, and
// moving a share to a new path.
#include <string>
#include <vector>

#include "alloc_fault.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

namespace {

const char kShareRight[] = "/usr/veko/etc/share_right.map";

// Builds the exact text the library writes for a one-client record with these options. The line
// feed leads and none trails, so entries can be joined with + and compared with a whole file:
// entry("/volume1/a", "h") is a line feed, the path, a tab, then h(rw,sync,...).
std::string entry(const std::string &path, const std::string &host, const char *mode = "rw")
{
    return "\n" + path + "\t" + host + "(" + mode +
           ",sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
}

// Every table starts with one other share's entry, which must survive.
const std::string kOther = entry("/volume1/other", "o");

// Fixture that gives each test the real parser, three tables holding kOther alone, and four
// registered shares on different kinds of volume. Tests compare whole files, so a lost neighbour,
// a stray line or a changed order fails as surely as a wrong entry.
class WriteAll : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        for (const char *table : {kExports, kVeko, kMap})
            writeFile(table, kOther);
        addShare("a", "/volume1/a");
        addShare("usb", "/volumeUSB1/usbshare");
        addShare("sata", "/volumeSATA");
        addShare("sata1", "/volumeSATA1/x");
    }
    // Ends allocation faults here as well, because a failed ASSERT leaves a test before its own
    // stopAllocFaults call, and the fault would otherwise reach the base class teardown.
    void TearDown() override
    {
        stopAllocFaults();
        SandboxTest::TearDown();
    }
    void expansionUnits() { writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n"); }
    // The USB share lies on a GUID-identified disk whose GUID its section in share_right.map holds.
    void guidDisk(const std::string &shareRight = "[usb]\nguid=ABCD-1234\n")
    {
        // Two files take part: extdev.conf ties the mount point to a GUID and partition,
        // share_right.map ties the share's name, usb, to the GUID. Tests pass other text for the
        // second one, or overwrite it, to break that link.
        writeFile("/usr/veko/etc/extdev.conf", "[/volumeUSB1]\nguid=ABCD-1234\npart=1\n");
        writeFile(kShareRight, shareRight);
    }
};

// Sets and then removes one rule per case. /etc/exports and /etc/exports_veko change each time,
// while /etc/exports_map changes only where the case says so.
TEST_F(WriteAll, TheMapTableIsWrittenForExternalDisksAndExpansionUnits)
{
    // /volumeSATA gets a map entry but /volumeSATA1/x does not, so a bare prefix match on the path
    // would be wrong. /volume1/a appears twice to show that expansion units alone turn the map on
    // for an internal volume.
    struct {
        bool ebox;
        const char *path;
        bool map;
    } cases[] = {
        {false, "/volume1/a", false},      {false, "/volumeUSB1/usbshare", true}, {false, "/volumeSATA", true},
        {false, "/volumeSATA1/x", false}, {true, "/volume1/a", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + std::string(c.ebox ? " with expansion units" : ""));
        // The cases share one sandbox, so a setting left by an earlier case must go before this
        // one chooses its own.
        removeFile("/etc.defaults/vekoinfo.conf");
        if (c.ebox)
            expansionUnits();
        auto rule = makeRuleExt(c.path, {{"h"}});
        ASSERT_EQ(0, VEKONFSRuleExtSetAll(c.path, rule.get()));
        EXPECT_EQ(kOther + entry(c.path, "h"), readFile(kExports));
        EXPECT_EQ(kOther + entry(c.path, "h"), readFile(kVeko));
        EXPECT_EQ(c.map ? kOther + entry(c.path, "h") : kOther, readFile(kMap));

        // A null rule removes the share's entries. The tables must return to kOther byte for byte,
        // which also gives the next case its clean start.
        ASSERT_EQ(0, VEKONFSRuleExtSetAll(c.path, nullptr));
        for (const char *table : {kExports, kVeko, kMap})
            EXPECT_EQ(kOther, readFile(table)) << table;
    }
    EXPECT_THAT(logged(), IsEmpty());
}

// The rule asks for a writable client and the share is registered read-only. The ro appears in
// /etc/exports alone; the other two tables keep the client's own rw. Expansion units are switched
// on so that the map is written too and can be compared.
TEST_F(WriteAll, OnlyExportsTakesTheSharesReadOnlyFlag)
{
    addShare("ro", "/volume1/ro", true);
    auto rule = makeRuleExt("/volume1/ro", {{"h"}});
    expansionUnits();
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/ro", rule.get()));
    EXPECT_EQ(kOther + entry("/volume1/ro", "h", "ro"), readFile(kExports));
    EXPECT_EQ(kOther + entry("/volume1/ro", "h"), readFile(kVeko));
    EXPECT_EQ(kOther + entry("/volume1/ro", "h"), readFile(kMap));
}

TEST_F(WriteAll, ASharesKeyOnAGuidDiskIsItsGuid)
{
    guidDisk();
    // Seeds the map with one entry under the GUID in lower case and one under the share's path, to
    // show which of them counts as this share's own.
    writeFile(kMap, kOther + entry("abcd-1234", "old") + entry("/volumeUSB1/usbshare", "bypath"));
    auto rule = makeRuleExt("/volumeUSB1/usbshare", {{"h"}});
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volumeUSB1/usbshare", rule.get()));
    // The abcd-1234 entry is gone, so keys match without regard to letter case, and the new entry
    // goes to the end in the spelling of share_right.map. The entry keyed by path stays, because
    // on such a disk the path is not the share's key.
    EXPECT_EQ(kOther + entry("/volumeUSB1/usbshare", "bypath") + entry("ABCD-1234", "h"), readFile(kMap));
    EXPECT_EQ(kOther + entry("/volumeUSB1/usbshare", "h"), readFile(kVeko));
    EXPECT_THAT(logged(), IsEmpty());
}

// Two partitions of one disk, each share given the disk's GUID: their
// entries would be one entry of /etc/exports_map. A call that would write
// or remove that entry is refused while both shares are registered.
TEST_F(WriteAll, TwoSharesOnOneGuidDiskAreRefused)
{
    writeFile("/usr/veko/etc/extdev.conf", "[/volumeUSB1]\nguid=ABCD-1234\npart=1\n"
                                           "[/volumeUSB2]\nguid=ABCD-1234\npart=2\n");
    writeFile(kShareRight, "[usb]\nguid=ABCD-1234\n[usb2]\nguid=ABCD-1234\n");
    // The first share's rule was set while the second was not registered.
    auto first = makeRuleExt("/volumeUSB1/usbshare", {{"10.0.0.1", 0, NFS_SQUASH_ROOT_1025}});
    // Succeeds although share_right.map already has a usb2 section with the same GUID: the clash
    // needs both shares in the registry, and usb2 is added on the next line.
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volumeUSB1/usbshare", first.get()));
    addShare("usb2", "/volumeUSB2/b");
    // Taken after the first rule is in place, so the refusals below are measured against tables
    // that hold a live entry under the shared GUID.
    const std::string tables[] = {readFile(kExports), readFile(kVeko), readFile(kMap)};

    auto second = makeRuleExt("/volumeUSB2/b", {{"10.0.0.0/8"}});
    const struct {
        const char *name;
        const char *path;
        const NFSRuleExt *rule;
        const char *shareRight;
        const char *line;
    } cases[] = {
        {"the second share's rule", "/volumeUSB2/b", second.get(), nullptr,
         "nfs_rule_set_all Shares usb2 and usb have the same key ABCD-1234 in /etc/exports_map; refused"},
        {"the second share's removal", "/volumeUSB2/b", nullptr, nullptr,
         "nfs_rule_set_all Shares usb2 and usb have the same key ABCD-1234 in /etc/exports_map; refused"},
        {"the first share's rule again", "/volumeUSB1/usbshare", first.get(), nullptr,
         "nfs_rule_set_all Shares usb and usb2 have the same key ABCD-1234 in /etc/exports_map; refused"},
        {"GUIDs apart in letter case only", "/volumeUSB2/b", second.get(), "[usb]\nguid=abcd-1234\n[usb2]\nguid=ABCD-1234\n",
         "nfs_rule_set_all Shares usb2 and usb have the same key ABCD-1234 in /etc/exports_map; refused"},
    };
    // The order matters: the last case rewrites share_right.map and nothing puts it back, so a
    // case added after it would run with the GUIDs in mixed letter case.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shareRight)
            writeFile(kShareRight, c.shareRight);
        // Clears the error left by the case before, so that the check below sees the one this call
        // sets.
        clearError();
        EXPECT_EQ(-1, VEKONFSRuleExtSetAll(c.path, c.rule));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_THAT(logged(), ElementsAre(c.line));
        EXPECT_EQ(tables[0], readFile(kExports));
        EXPECT_EQ(tables[1], readFile(kVeko));
        EXPECT_EQ(tables[2], readFile(kMap));
    }

    // The first share keeps its own rule under the GUID.
    NFSShareMapKey key{"usb", "/volumeUSB1/usbshare", "ABCD-1234"};
    NFSRuleExt *found = nullptr;
    // The answer 1 means a rule was found. The rule then belongs to the caller, hence the free
    // after the comparison.
    ASSERT_EQ(1, VEKONFSRuleGetByGUID(&key, &found));
    EXPECT_THAT(clientsOf(found), ElementsAre(Client{"10.0.0.1", 0, NFS_SQUASH_ROOT_1025}));
    VEKONFSRuleExtFree(found);

    // A section of a share that is not registered has no entries of its own.
    writeFile("/usr/veko/etc/shares.conf", "[usb2]\npath=/volumeUSB2/b\n");
    writeFile(kShareRight, "[usb]\nguid=ABCD-1234\n[usb2]\nguid=ABCD-1234\n");
    // The registry now names usb2 alone, so the leftover usb section no longer blocks the same
    // call that was refused above.
    EXPECT_EQ(0, VEKONFSRuleExtSetAll("/volumeUSB2/b", second.get()));
    EXPECT_THAT(logged(), IsEmpty());
}

// One way for the map step to fail. prepare runs after guidDisk, so it can undo part of a working
// setup; withRule false passes a null rule, which makes the call a removal; lines is the exact log
// expected.
struct MapFailure {
    const char *name;
    void (*prepare)();
    const char *path;
    bool withRule;
    std::vector<std::string> lines;
};

// A failing map step leaves every table as it was: the tables are replaced together.
TEST_F(WriteAll, MapStepFailuresKeepEveryTable)
{
    const MapFailure cases[] = {
        {"share settings file missing",
[] { removeFile(kShareRight); },
         "/volumeUSB1/usbshare", true, {"nfs_rule_set_all Error /usr/veko/etc/share_right.map not exist!"}},
        {"no section for the share", [] { writeFile(kShareRight, "[other]\nguid=1\n"); }, "/volumeUSB1/usbshare", true,
         {"nfs_rule_set_all Failed to get section [usb] from /usr/veko/etc/share_right.map"}},
        {"section without a guid", [] { writeFile(kShareRight, "[usb]\nname=usb\n"); }, "/volumeUSB1/usbshare", true,
         {"nfs_rule_set_all Failed to get hash [guid] from /usr/veko/etc/share_right.map"}},
        {"no share holds the path", [] {}, "/volumeUSB1/nosuch", false,
         {"nfs_rule_set_all Failed to get share name from /volumeUSB1/nosuch"}},
        {"hash not created", [] { failHashAlloc(); }, "/volumeUSB1/usbshare", false,
         {"nfs_rule_set_all Failed to VLIBCSzHashAlloc()"}},
    };
    for (const MapFailure &c : cases) {
        SCOPED_TRACE(c.name);
        // Each table gets an old entry for the path, so that both a replacement and a removal
        // would leave a visible difference. With kOther alone, a removal that went through would
        // go unnoticed.
        for (const char *table : {kExports, kVeko, kMap})
            writeFile(table, kOther + entry(c.path, "old"));
        guidDisk();
        c.prepare();
        auto rule = makeRuleExt(c.path, {{"new"}});
        EXPECT_EQ(-1, VEKONFSRuleExtSetAll(c.path, c.withRule ? rule.get() : nullptr));
        EXPECT_EQ(c.lines, logged());
        for (const char *table : {kExports, kVeko, kMap})
            EXPECT_EQ(kOther + entry(c.path, "old"), readFile(table)) << table;
        // Exactly three names may begin with exports, so a temporary file left beside the tables
        // under such a name fails the case.
        EXPECT_THAT(filesStartingWith("/etc", "exports"), testing::UnorderedElementsAre("exports", "exports_veko",
                                                                                        "exports_map"));
    }
}

TEST_F(WriteAll, ExternalDiskQueryFailureGivesItsResult)
{
    // The stand-in cannot read a disk list that is a directory.
    writeFile("/usr/veko/etc/extdev.conf/inner", "");
    // Holds for any negative result, not just -1, as the call hands on what the disk query
    // answered.
    EXPECT_GT(0, VEKONFSRuleExtSetAll("/volumeUSB1/usbshare", nullptr));
    EXPECT_THAT(logged(), ElementsAre("nfs_rule_set_all Failed to VLIBExtDevGuidPartNumGet(/volumeUSB1/usbshare)"));
    EXPECT_EQ(kOther, readFile(kMap));
}

TEST_F(WriteAll, AFailingTableStopsTheSequence)
{
    // /etc/exports fails (no share for the path): /etc/exports_veko stays.
    writeFile(kVeko, kOther + entry("/volume9/x", "old"));
    auto lost = makeRuleExt("/volume9/x", {{"h"}});
    // No registered share covers /volume9/x, and writing /etc/exports needs the share. The old
    // entry in /etc/exports_veko shows that the later table was not touched.
    EXPECT_EQ(-1, VEKONFSRuleExtSetAll("/volume9/x", lost.get()));
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_internal_lib Failed to get share name from /volume9/x .*")));
    EXPECT_EQ(kOther, readFile(kExports));
    EXPECT_EQ(kOther + entry("/volume9/x", "old"), readFile(kVeko));

    // /etc/exports_veko fails: /etc/exports is not replaced either, /etc/exports_map is not reached.
    removeFile(kVeko);
    // A link to itself can never be resolved, so opening it fails whatever the permissions are.
    // The table has to be removed first, because symlink does not replace an existing name.
    ASSERT_EQ(0, symlink(kVeko, kVeko));
    auto rule = makeRuleExt("/volumeUSB1/usbshare", {{"h"}});
    EXPECT_EQ(-1, VEKONFSRuleExtSetAll("/volumeUSB1/usbshare", rule.get()));
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_internal_lib /etc/exports_veko NOT found, .*")));
    EXPECT_EQ(kOther, readFile(kExports));
    EXPECT_EQ(kOther, readFile(kMap));

    // No path at all.
    EXPECT_EQ(-1, VEKONFSRuleExtSetAll(nullptr, rule.get()));
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib Bad paramters: szTarget=(null)"));
}

// Covers the basic form of a rule, which is mapped to the extended form before the tables are
// written. /volumeSATA is used because its entries go to all three tables under the path itself.
TEST_F(WriteAll, BasicRules)
{
    Client c{"h", 0, NFS_SQUASH_ROOT_1024, 0};
    c.insecure = 1; // a basic rule cannot carry these; they are reset
    c.krb5p = 1;
    auto rule = makeRule("/volumeSATA", {c});
    ASSERT_EQ(0, VEKONFSRuleSetAll("/volumeSATA", rule.get()));
    // Spelled out because entry() fixes sync, no_root_squash and 1025, while this client has
    // async, root_squash and 1024. The absence of insecure and krb5p shows that the two settings
    // were dropped.
    const std::string written =
        kOther + "\n/volumeSATA\th(ro,async,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1024,anongid=100)";
    for (const char *table : {kExports, kVeko, kMap})
        EXPECT_EQ(written, readFile(table)) << table;

    ASSERT_EQ(0, VEKONFSRuleSetAll("/volumeSATA", nullptr));
    for (const char *table : {kExports, kVeko, kMap})
        EXPECT_EQ(kOther, readFile(table)) << table;

    // The first allocation in the library is the one for the extended rule, so the call fails
    // before it reaches a table. Two lines are logged: one by the mapping, one by its caller.
    failLibraryMalloc(1);
    EXPECT_EQ(-1, VEKONFSRuleSetAll("/volumeSATA", rule.get()));
    stopAllocFaults();
    EXPECT_THAT(logged(), ElementsAre("nfs_extend_option_map Failed to allocate memory for: errno=Cannot allocate memory",
                                      "nfs_rule_set_all VEKONFSMapRuleToExtRule faild"));
    for (const char *table : {kExports, kVeko, kMap})
        EXPECT_EQ(kOther, readFile(table)) << table;
}

TEST_F(WriteAll, ChangePathRefusesBadArguments)
{
    // Two kinds of refusal, told apart by the log line: a missing argument or a path such as
    // /tmp/b or volume1/a gives the short message, while a . or .. component gives the message
    // that names the path. Both the old and the new path are checked.
    struct {
        const char *file, *oldPath, *newPath;
        const char *line;
    } cases[] = {
        {nullptr, "/volume1/a", "/volume1/b", "nfs_rule_changepath Bad Parameters"},
        {"", "/volume1/a", "/volume1/b", "nfs_rule_changepath Bad Parameters"},
        {kVeko, nullptr, "/volume1/b", "nfs_rule_changepath Bad Parameters"},
        {kVeko, "/volume1/a", "/tmp/b", "nfs_rule_changepath Bad Parameters"},
        {kVeko, "volume1/a", "/volume1/b", "nfs_rule_changepath Bad Parameters"},
        {kVeko, "/volume1/a", "/volume1/../etc", "nfs_rule_changepath Bad paramters: szTarget=/volume1/../etc"},
        {kVeko, "/volume1/./a", "/volume1/b", "nfs_rule_changepath Bad paramters: szTarget=/volume1/./a"},
    };
    // Both tables hold a record that a valid call would move, so a refusal that came too late
    // would show in the files.
    for (const char *table : {kExports, kVeko})
        writeFile(table, kOther + entry("/volume1/a", "h"));
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.line) + " " + (c.newPath ? c.newPath : ""));
        clearError();
        EXPECT_EQ(-1, VEKONFSRuleChangePath(c.file, c.oldPath, c.newPath));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_THAT(logged(), ElementsAre(c.line));
        for (const char *table : {kExports, kVeko})
            EXPECT_EQ(kOther + entry("/volume1/a", "h"), readFile(table));
    }
}

TEST_F(WriteAll, ChangePathMovesEachTablesOwnRecords)
{
    // The share moves to /volume1/b, where the registry has it read-only:
    // /etc/exports keeps its read-only records, /etc/exports_veko the
    // clients' own, whichever table the rule is read from, and the entries
    // already under the new path are replaced.
    addShare("b", "/volume1/b", true);
    // A second record of the same share, put into /etc/exports_veko alone, makes the two tables
    // differ in clients as well as in mode.
    const std::string kerberos =
        "\n/volume1/a\tk(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=krb5p,anonuid=1025,anongid=100)";
    for (const char *named : {kVeko, kExports}) {
        SCOPED_TRACE(named);
        // Written anew in each round, since the move of the round before has used up the records
        // under /volume1/a.
        writeFile(kExports, kOther + entry("/volume1/a", "h", "ro") + entry("/volume1/b", "there"));
        writeFile(kVeko, kOther + entry("/volume1/a", "h") + kerberos + entry("/volume1/b", "there"));
        writeFile(kMap, kOther);
        ASSERT_EQ(0, VEKONFSRuleChangePath(named, "/volume1/a", "/volume1/b"));
        EXPECT_THAT(logged(), IsEmpty());
        // Client k does not turn up here, so the records were not copied over from
        // /etc/exports_veko, even when that is the table named in the call.
        EXPECT_EQ(kOther + entry("/volume1/b", "h", "ro"), readFile(kExports));
        // The two old records come out as one line with the clients h and k parted by a tab, and
        // the client "there" of the earlier /volume1/b entry is gone.
        EXPECT_EQ(kOther +
                      "\n/volume1/b\th(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"
                      "\tk(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=krb5p,anonuid=1025,anongid=100)",
                  readFile(kVeko));
        EXPECT_EQ(kOther, readFile(kMap));
    }

    // Nothing to move: nothing changes.
    const std::string veko = readFile(kVeko);
    // The last round left no record under /volume1/a. That counts as success, and it holds
    // although no share is registered for /volume1/c.
    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/c"));
    EXPECT_EQ(veko, readFile(kVeko));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WriteAll, ChangePathCutsALongNewPath)
{
    addShare("long", "/volume1/long");
    // 614 characters: 14 for "/volume1/long/" and 600 for the x's. The entry below keeps the first
    // 507, which is 493 x's, so the cut path still lies inside the registered share.
    const std::string newPath = "/volume1/long/" + std::string(600, 'x');
    writeFile(kVeko, entry("/volume1/a", "h"));
    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volume1/a", newPath.c_str()));
    EXPECT_EQ(entry(newPath.substr(0, 507), "h"), readFile(kVeko));
}

TEST_F(WriteAll, ChangePathOnAGuidDiskKeepsTheGuidKey)
{
    guidDisk();
    // The share registry is changed first: the share is found under its new path.
    writeFile("/usr/veko/etc/shares.conf", "[usb]\npath=/volumeUSB1/usb2\n");
    for (const char *table : {kExports, kVeko})
        writeFile(table, entry("/volumeUSB1/usbshare", "h"));
    writeFile(kMap, entry("ABCD-1234", "h"));
    // The section name usb is the same before and after, so the GUID is still found through the
    // new path. The two path-keyed tables change and the map entry keeps its key.
    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volumeUSB1/usbshare", "/volumeUSB1/usb2"));
    EXPECT_EQ(entry("/volumeUSB1/usb2", "h"), readFile(kExports));
    EXPECT_EQ(entry("/volumeUSB1/usb2", "h"), readFile(kVeko));
    EXPECT_EQ(entry("ABCD-1234", "h"), readFile(kMap));
}

TEST_F(WriteAll, ChangePathFailures)
{
    writeFile(kVeko, entry("/volume1/a", "h"));
    // Writing fails: the new path belongs to no share, so /etc/exports cannot be written.
    EXPECT_EQ(-1, VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume9/new"));
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_internal_lib Failed to get share name from /volume9/new .*"),
                                      "nfs_rule_changepath Failed to set path NFS rule from /volume1/a to /volume9/new"));
    EXPECT_EQ(entry("/volume1/a", "h"), readFile(kVeko));

    // Reading fails.
    useParser(kFakeParser);
    writeFile(kVeko, "!fail 5\n");
    EXPECT_EQ(-1, VEKONFSRuleChangePath(kVeko, "/volume1/a", "/volume1/b"));
    EXPECT_THAT(logged(), ElementsAre("nfs_rule_changepath failed to read /etc/exports_veko, errno=Input/output error",
                                      "nfs_rule_changepath Failed to get NFS rule by /volume1/a"));
}

} // namespace
