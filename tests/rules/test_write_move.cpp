// Moving a share to a new path: every option of its entries comes along, as
// the server sees them, in the copy pass's layouts; each table moves its own
// records, and a move repeated over a move done before gives the tables of
// one move; on GUID-identified disks the map key follows the disks, with the
// share registry changed first, in all three tables; and a move that fails
// in any table leaves every table as it was.
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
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

// The entries of the share, whatever the move in the tables before: the
// tables of one whole move, which the server reads without complaint.
TEST_F(WriteMove, ARepeatedMoveGivesTheTablesOfOneMove)
{
    writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n"); // all three tables
    std::filesystem::create_directories("/volume1/photo2");
    const std::string registry = "[other]\npath=/volume1/other\n[photo]\nreadonly=yes\npath=";
    writeFile(kShares, registry + "/volume1/photo\n");
    auto other = makeRuleExt("/volume1/other", {{"10.9.0.0/16"}});
    auto photo = makeRuleExt("/volume1/photo", {{"10.0.0.0/8"}, {"@admins", 0, NFS_SQUASH_ALL_1025}});
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/photo", photo.get()));
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/other", other.get()));
    const std::vector<std::string> before = tables();
    writeFile(kShares, registry + "/volume1/photo2\n"); // the registry is changed first

    ASSERT_EQ(0, VEKONFSRuleChangePath(kExports, "/volume1/photo", "/volume1/photo2"));
    const std::vector<std::string> moved = tables();
    // The read-only share keeps the clients' own access in /etc/exports_veko.
    EXPECT_NE(std::string::npos, moved[1].find("/volume1/photo2\t10.0.0.0/8(rw,"));
    EXPECT_NE(std::string::npos, moved[0].find("/volume1/photo2\t10.0.0.0/8(ro,"));
    EXPECT_EQ(moved[1], moved[2]);
    const Etab whole = exportAll();
    EXPECT_EQ(2u, exportsOf(whole, "/volume1/photo2").size());

    // Each table may have been moved already; the rules may be read from
    // any table, however its name is spelled, or from a copy of one.
    const char *const all[] = {kExports, kVeko, kMap};
    const char kCopy[] = "/etc/exports_veko.before";
    for (int done = 0; done < 8; ++done) {
        for (const char *named : {kExports, kVeko, kMap, "/etc//exports_veko", kCopy}) {
            SCOPED_TRACE("moved before: " + std::to_string(done) + ", read from " + named);
            for (int i = 0; i < 3; ++i)
                writeFile(all[i], done & (1 << i) ? moved[i] : before[i]);
            writeFile(kCopy, before[1]);
            ASSERT_EQ(0, VEKONFSRuleChangePath(named, "/volume1/photo", "/volume1/photo2"));
            EXPECT_EQ(moved, tables());
            EXPECT_EQ(whole, exportAll());
        }
    }
    EXPECT_THAT(logged(), IsEmpty());
}

// The moved records are printed as the copy pass prints other shares'
// entries: in words that the server's tools read, each on the line that
// keeps its settings.
TEST_F(WriteMove, MovedRecordsTakeTheCopyPassLayouts)
{
    const std::string mountPoint = "/volume1/photo/" + std::string(440, 'm');
    const struct {
        const char *name;
        std::string clients;
    } cases[] = {
        {"a mount point too long for a client word", "-mountpoint=" + mountPoint +
                                                         " 10.0.0.1(rw,no_subtree_check,no_wdelay) 10.0.0.2(no_wdelay)"},
        {"a client whose own settings differ from its flavours'",
         "-sec=sys:krb5,rw 10.0.0.1(ro,no_subtree_check,no_wdelay) 10.0.0.2(no_wdelay)"},
        {"an export to every host that its line leaves implied", "-rw,no_subtree_check,no_wdelay"},
    };
    addShare("photo", "/volume1/album");
    const std::string other = "/volume1/other 10.9.0.0/16(ro,no_subtree_check,no_wdelay)\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kExports, "/volume1/photo " + c.clients + "\n" + other);
        writeFile(kVeko, readFile(kExports));
        const Etab before = exportAll();
        ASSERT_FALSE(exportsOf(before, "/volume1/photo").empty());

        ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, "/volume1/photo", "/volume1/album"));
        EXPECT_THAT(logged(), IsEmpty());
        const Etab after = exportAll();
        EXPECT_EQ(exportsOf(before, "/volume1/photo"), exportsOf(after, "/volume1/album"));
        EXPECT_EQ(exportsOf(before, "/volume1/other"), exportsOf(after, "/volume1/other"));
        EXPECT_THAT(exportsOf(after, "/volume1/photo"), IsEmpty());
        std::string word;
        for (std::stringstream words(readFile(kExports)); std::getline(words, word, '\t');)
            EXPECT_GE(511u, word.substr(0, word.find('\n')).size()) << word.substr(0, 40); // a word ends its line
        EXPECT_EQ(readFile(kExports), readFile(kVeko));
    }
}

// Shares on two GUID-identified disks: the key of the share's entry in
// /etc/exports_map is the GUID of the disk its path is on, before and after
// the move, whenever the share registry takes the new GUID.
TEST_F(WriteMove, AMoveBetweenGuidDisksTakesTheKeysFromTheDisks)
{
    const std::string clients = "\t10.0.0.1(ro,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
    const std::string kept = "\nOTHER-GUID\t10.9.0.0/16(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,"
                             "anonuid=1025,anongid=100)";
    const struct {
        const char *name;
        const char *from, *to;
        const char *guidBefore; // the share's GUID in the registry during the move
        std::string mapBefore, mapAfter;
    } cases[] = {
        {"the GUID changed first", "/volumeUSB1/s", "/volumeUSB2/s", "DISK-2", kept + "\nDISK-1" + clients,
         kept + "\nDISK-2" + clients},
        {"the GUID changed after", "/volumeUSB1/s", "/volumeUSB2/s", "DISK-1", kept + "\nDISK-1" + clients,
         kept + "\nDISK-2" + clients},
        {"off the disks", "/volumeUSB1/s", "/volume1/s", "DISK-1", kept + "\nDISK-1" + clients, kept},
        {"onto a disk", "/volume1/s", "/volumeUSB2/s", "DISK-2", kept, kept + "\nDISK-2" + clients},
    };
    writeFile(kExtDev, "[/volumeUSB1]\nguid=DISK-1\npart=1\n[/volumeUSB2]\nguid=DISK-2\npart=1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kShares, std::string("[s]\npath=") + c.to + "\n");
        writeFile(kShareRight, std::string("[s]\nguid=") + c.guidBefore + "\n[other]\nguid=OTHER-GUID\n");
        for (const char *table : {kExports, kVeko})
            writeFile(table, std::string("\n") + c.from + clients);
        writeFile(kMap, c.mapBefore);
        ASSERT_EQ(0, VEKONFSRuleChangePath(kVeko, c.from, c.to));
        EXPECT_THAT(logged(), IsEmpty());
        for (const char *table : {kExports, kVeko})
            EXPECT_EQ(std::string("\n") + c.to + clients, readFile(table)) << table;
        EXPECT_EQ(c.mapAfter, readFile(kMap));

        // The lookup by the share's GUID finds its own rule under the new disk's GUID only.
        for (const char *guid : {"DISK-1", "DISK-2"}) {
            NFSShareMapKey key{"s", c.to, guid};
            NFSRuleExt *rule = nullptr;
            const bool onNewDisk = c.mapAfter.find(guid) != std::string::npos;
            ASSERT_EQ(onNewDisk ? 1 : 0, VEKONFSRuleGetByGUID(&key, &rule)) << guid;
            if (onNewDisk) {
                EXPECT_THAT(clientsOf(rule), ElementsAre(Client{"10.0.0.1", 0, NFS_SQUASH_ROOT_1025}));
                VEKONFSRuleExtFree(rule);
            }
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
