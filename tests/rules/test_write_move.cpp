// Moving a share to a new path: every option of its entries comes along, as
// the server sees them; on a GUID-identified disk the move works with the
// share registry changed first, in all three tables; and a move that fails
// in any table leaves every table as it was.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

using Etab = std::map<std::string, std::vector<std::string>>;

const char kShares[] = "/usr/veko/etc/shares.conf";
const char kShareRight[] = "/usr/veko/etc/share_right.map";
const char kExtDev[] = "/usr/veko/etc/extdev.conf";

class WriteMove : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        for (const char *dir : {"/volume1/photo", "/volume1/album", "/volume1/other"})
            std::filesystem::create_directories(dir);
    }
    Etab exportAll()
    {
        std::string messages;
        Etab etab;
        EXPECT_EQ(0, exportfs(&messages, &etab)) << messages;
        return etab;
    }
    static std::vector<std::string> tables() { return {readFile(kExports), readFile(kVeko), readFile(kMap)}; }
};

// Each path's exports, the path taken out of the key: "client" -> options.
std::map<std::string, std::vector<std::string>> exportsOf(const Etab &etab, const std::string &path)
{
    std::map<std::string, std::vector<std::string>> out;
    for (const auto &[key, options] : etab)
        if (key.rfind(path + " ", 0) == 0)
            out[key.substr(path.size() + 1)] = options;
    return out;
}

TEST_F(WriteMove, HandWrittenOptionsMoveAsTheServerSawThem)
{
    // (Written no_wdelay: write gathering is not for this test to judge.)
    const std::string other = "/volume1/other 10.9.0.0/16(ro,no_subtree_check,no_wdelay,fsid=12)\n";
    const std::string photo = "/volume1/photo 10.0.0.1(rw,all_squash,anonuid=65534,anongid=65534,fsid=77,"
                              "no_subtree_check,nohide,no_wdelay,sec=krb5p) @admins(rw,no_wdelay,sec=krb5i:krb5p,"
                              "no_root_squash,sec=sys,ro,root_squash,no_subtree_check,mountpoint=/volume1/photo)\n";
    writeFile(kExports, other + photo);
    writeFile(kVeko, other + photo);
    addShare("photo", "/volume1/album"); // the registry is changed first
    const Etab before = exportAll();
    ASSERT_EQ(2u, exportsOf(before, "/volume1/photo").size());

    ASSERT_EQ(0, VEKONFSRuleChangePath(kExports, "/volume1/photo", "/volume1/album"));
    EXPECT_THAT(logged(), IsEmpty());
    const Etab after = exportAll();
    EXPECT_EQ(exportsOf(before, "/volume1/photo"), exportsOf(after, "/volume1/album"));
    EXPECT_THAT(exportsOf(after, "/volume1/photo"), IsEmpty());
    EXPECT_EQ(exportsOf(before, "/volume1/other"), exportsOf(after, "/volume1/other"));
    EXPECT_EQ(readFile(kExports), readFile(kVeko));
}

TEST_F(WriteMove, AnEntryTheLibraryWroteMovesByteForByte)
{
    addShare("photo", "/volume1/photo");
    addShare("album", "/volume1/album", true);
    Client krb{"10.1.2.3", 0, NFS_SQUASH_ALL_1024, 0};
    krb.insecure = 1, krb.crossmnt = 1, krb.krb5 = 1, krb.krb5p = 1;
    auto rule = makeRuleExt("/volume1/photo", {{"10.0.0.0/8"}, krb});
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/photo", rule.get()));
    const std::string veko = readFile(kVeko);

    // What the library wrote under the new path: the same text, read-only
    // in /etc/exports as the share at the new path is.
    snprintf(rule->path, sizeof rule->path, "/volume1/album");
    removeFile(kExports);
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/album", rule.get()));
    const std::string movedExports = readFile(kExports);
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/album", nullptr));
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/photo", rule.get()));

    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volume1/photo", "/volume1/album"));
    EXPECT_EQ(movedExports, readFile(kExports));
    std::string movedVeko = veko;
    movedVeko.replace(movedVeko.find("/volume1/photo"), 14, "/volume1/album");
    EXPECT_EQ(movedVeko, readFile(kVeko));
    EXPECT_THAT(logged(), IsEmpty());
}

// The share usb lies on a GUID-identified disk; its key in /etc/exports_map is its GUID.
class WriteMoveGuid : public WriteMove {
protected:
    void SetUp() override
    {
        WriteMove::SetUp();
        furnish();
    }
    void furnish()
    {
        writeFile(kExtDev, "[/volumeUSB1]\nguid=ABCD-1234\npart=1\n");
        writeFile(kShareRight, "[usb]\nguid=ABCD-1234\n");
        const std::string usb = "\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,fsid=9,sec=sys,"
                                "anonuid=65534,anongid=65534)";
        writeFile(kExports, "\n/volume1/other\to(ro,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,"
                            "anongid=100)\n/volumeUSB1/usbshare" + usb);
        writeFile(kVeko, readFile(kExports));
        writeFile(kMap, "\nABCD-1234" + usb);
        // The share registry is changed first.
        writeFile(kShares, "[usb]\npath=/volumeUSB1/usbnew\n");
    }
};

TEST_F(WriteMoveGuid, MovesAllThreeTablesWithTheRegistryChangedFirst)
{
    const std::vector<std::string> before = tables();
    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volumeUSB1/usbshare", "/volumeUSB1/usbnew"));
    EXPECT_THAT(logged(), IsEmpty());
    std::string moved = before[0];
    moved.replace(moved.find("/volumeUSB1/usbshare"), 20, "/volumeUSB1/usbnew");
    EXPECT_EQ(moved, readFile(kExports));
    EXPECT_EQ(moved, readFile(kVeko));
    EXPECT_EQ(before[2], readFile(kMap)); // the GUID stays the key, the entry as it was
}

TEST_F(WriteMoveGuid, AFailingTableLeavesEveryTableAsItWas)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::vector<std::string> lines;
    } cases[] = {
        {"another share on the disk has its GUID", [] {
             writeFile(kShares, readFile(kShares) + "[usb2]\npath=/volumeUSB1/second\n");
             writeFile(kShareRight, "[usb]\nguid=ABCD-1234\n[usb2]\nguid=abcd-1234\n");
         },
         {"nfs_rule_set_all Shares usb and usb2 have the same key ABCD-1234 in /etc/exports_map; refused"}},
        {"the disk list unreadable", [] {
             removeFile(kExtDev);
             writeFile(std::string(kExtDev) + "/inner", "");
         },
         {"nfs_rule_set_all Failed to VLIBExtDevGuidPartNumGet(/volumeUSB1/usbshare)"}},
        {"the map table unreadable", [] {
             removeFile(kMap);
             writeFile(std::string(kMap) + "/inner", "");
         },
         {"nfs_internal_lib failed to read /etc/exports_map, errno=Is a directory"}},
        {"the new path in no share", [] { writeFile(kShares, "[usb]\npath=/volumeUSB1/usbshare\n"); },
         {"nfs_internal_lib Failed to get share name from /volumeUSB1/usbnew [0x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        furnish();
        c.prepare();
        const std::string exports = readFile(kExports), veko = readFile(kVeko);
        EXPECT_EQ(-1, VEKONFSRuleChangePath(kVeko, "/volumeUSB1/usbshare", "/volumeUSB1/usbnew"));
        std::vector<std::string> lines = logged();
        ASSERT_EQ(2u, lines.size());
        EXPECT_EQ(0u, lines[0].rfind(c.lines[0], 0)) << lines[0];
        EXPECT_EQ("nfs_rule_changepath Failed to set path NFS rule from /volumeUSB1/usbshare to /volumeUSB1/usbnew",
                  lines[1]);
        EXPECT_EQ(exports, readFile(kExports));
        EXPECT_EQ(veko, readFile(kVeko));
        EXPECT_THAT(filesStartingWith("/etc", "exports"), UnorderedElementsAre("exports", "exports_veko", "exports_map"));
        for (const std::string dir : {kMap, kExtDev}) {
            removeFile(dir + "/inner");
            rmdir(dir.c_str());
        }
    }
}

// With expansion units a share off the external disks is keyed by its path:
// its entry moves to the new path in /etc/exports_map as well.
TEST_F(WriteMove, WithExpansionUnitsTheMapEntryMovesToTheNewPath)
{
    writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
    addShare("photo", "/volume1/album");
    const std::string entry = "\t*(ro,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
    for (const char *table : {kExports, kVeko, kMap})
        writeFile(table, "\n/volume1/photo" + entry);
    ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volume1/photo/", "/volume1//album"));
    for (const char *table : {kExports, kVeko, kMap})
        EXPECT_EQ("\n/volume1/album" + entry, readFile(table)) << table;
    EXPECT_THAT(logged(), IsEmpty());
}

} // namespace
