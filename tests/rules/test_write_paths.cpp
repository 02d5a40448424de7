// Table paths, share paths and rule fields that would let a rewrite widen
// access: every spelling of a table keeps that table's rules, share paths
// are one export however their slashes fall, links may not lead out of the
// volume, and fields outside their values are read as the caller meant or
// refused. The server's own view (exportfs, /var/lib/nfs/etab) is the measure.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Etab = std::map<std::string, std::vector<std::string>>;

const std::string kLan = "10.0.0.0/8";

class WritePaths : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        addShare("archive", "/volume1/archive", true);
        addShare("photo", "/volume1/photo");
        for (const char *dir :
             {"/volume1/archive", "/volume1/photo", "/volume1/other", "/volume1/photos", "/volume1/phot"})
            std::filesystem::create_directories(dir);
    }
    Etab exportAll()
    {
        std::string messages;
        Etab etab;
        EXPECT_EQ(0, exportfs(&messages, &etab)) << messages;
        EXPECT_EQ(messages.find("duplicated"), std::string::npos) << messages;
        return etab;
    }
    static std::vector<std::string> tables() { return {readFile(kExports), readFile(kVeko), readFile(kMap)}; }
};

// The line the library writes for one client with every field as given.
std::string line(const std::string &path, const std::string &options)
{
    return "\n" + path + "\t" + kLan + "(" + options + ",insecure_locks,sec=sys,anonuid=1025,anongid=100)";
}

TEST_F(WritePaths, EverySpellingOfATableKeepsItsRules)
{
    ASSERT_EQ(0, symlink("/etc", "/tmp/etc-link"));
    auto writable = makeRuleExt("/volume1/archive", {{kLan, 1}});
    const std::string spellings[] = {"/etc//exports", "/etc/./exports", "/etc/../etc/exports", "/tmp/etc-link/exports",
                                     "//etc/exports"};
    for (const std::string &table : spellings) {
        SCOPED_TRACE(table);
        removeFile(kExports);
        ASSERT_EQ(0, VEKONFSRuleExtSet(table.c_str(), "/volume1/archive", writable.get()));
        // The share is read-only: the server exports it read-only whatever the rule says.
        const Etab etab = exportAll();
        ASSERT_EQ(1u, etab.count("/volume1/archive " + kLan));
        EXPECT_THAT(etab.at("/volume1/archive " + kLan), Contains("ro"));
        EXPECT_THAT(etab.at("/volume1/archive " + kLan), Not(Contains("rw")));
    }

    // A link to the table itself is replaced by the rewrite, not followed;
    // what it writes still forces the read-only share.
    ASSERT_EQ(0, symlink(kExports, "/tmp/exports-link"));
    ASSERT_EQ(0, VEKONFSRuleExtSet("/tmp/exports-link", "/volume1/archive", writable.get()));
    EXPECT_EQ(line("/volume1/archive", "ro,sync,no_wdelay,no_root_squash"), readFile("/tmp/exports-link"));

    // The keys of /etc/exports_map are allowed in that table under any spelling, and in no other.
    auto guidRule = makeRuleExt("/volumeUSB1/usb", {{kLan}});
    for (const char *map : {"/etc//exports_map", "/etc/./exports_map", "/tmp/etc-link/exports_map"}) {
        SCOPED_TRACE(map);
        removeFile(kMap);
        ASSERT_EQ(0, VEKONFSRuleExtSet(map, "GUID-77", guidRule.get()));
        NFSRuleExt *read = nullptr;
        ASSERT_EQ(1, VEKONFSRuleExtGet(map, "GUID-77", &read));
        VEKONFSRuleExtFree(read);
    }
    EXPECT_EQ(line("GUID-77", "rw,sync,no_wdelay,no_root_squash"), readFile(kMap));
    for (const char *other : {"/etc//exports", "/tmp/etc-link/exports", "/etc/exports_map/", "/etc/exports_veko"}) {
        SCOPED_TRACE(other);
        const std::vector<std::string> before = tables();
        clearError();
        EXPECT_EQ(-1, VEKONFSRuleExtSet(other, "GUID-77", guidRule.get()));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_EQ(before, tables());
    }
    EXPECT_THAT(logged(), Contains("nfs_internal_lib Bad paramters: szTarget=GUID-77"));
}

TEST_F(WritePaths, SlashesDoNotMakeAnotherExport)
{
    auto open = makeRule("/volume1/photo", {{kLan, 1, NFS_SQUASH_NONE}});
    auto closed = makeRule("/volume1/photo/", {{kLan, 0, NFS_SQUASH_ROOT_1025}});
    struct Case {
        const char *name;
        std::function<int()> call;
        bool exported; // whether /volume1/photo is exported afterwards, read-only
    } cases[] = {
        {"remove with a trailing slash", [] { return VEKONFSRuleSetAll("/volume1/photo/", nullptr); }, false},
        {"remove with a doubled slash", [] { return VEKONFSRuleSetAll("/volume1//photo", nullptr); }, false},
        {"remove from one table", [] { return VEKONFSRuleRemove(kExports, "/volume1///photo//"); }, false},
        {"set with a trailing slash", [&] { return VEKONFSRuleSetAll("/volume1/photo/", closed.get()); }, true},
        {"set with a doubled slash in the rule", [&] {
             snprintf(closed->path, sizeof closed->path, "/volume1//photo");
             return VEKONFSRuleSetAll("/volume1/photo", closed.get());
         }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, VEKONFSRuleSetAll("/volume1/photo", open.get()));
        ASSERT_EQ(0, c.call());
        const Etab etab = exportAll();
        EXPECT_EQ(c.exported ? 1u : 0u, etab.size());
        if (c.exported) {
            ASSERT_EQ(1u, etab.count("/volume1/photo " + kLan));
            EXPECT_THAT(etab.at("/volume1/photo " + kLan), Contains("ro"));
            EXPECT_THAT(etab.at("/volume1/photo " + kLan), Contains("root_squash"));
            EXPECT_EQ(line("/volume1/photo", "ro,sync,no_wdelay,root_squash"), readFile(kVeko));
        } else {
            EXPECT_EQ("", readFile(kExports));
        }
    }

    // A line written by hand with a trailing or doubled slash, in other
    // letter case, or with "." and ".." components (which exportfs resolves),
    // names the same share, and is replaced.
    for (const char *written : {"/volume1/photo/", "/volume1//photo", "/Volume1/PHOTO", "/volume1/./photo",
                                "/volume1/other/../photo", "/volume1/photo/.", "/volume1/../volume1/./photo//"}) {
        SCOPED_TRACE(written);
        writeFile(kExports, std::string(written) + " 10.0.0.0/8(rw,no_root_squash,no_subtree_check)\n"
                                                   "/volume1/photos 10.0.0.0/8(rw,no_subtree_check)\n"
                                                   "/volume1/phot 10.0.0.0/8(rw,no_subtree_check)\n");
        ASSERT_EQ(0, VEKONFSRuleSet(kExports, "/volume1/photo", closed.get()));
        const Etab etab = exportAll();
        EXPECT_EQ(3u, etab.size());
        EXPECT_THAT(etab.at("/volume1/photo " + kLan), Contains("ro"));
        EXPECT_EQ(1u, etab.count("/volume1/photos " + kLan));
        EXPECT_EQ(1u, etab.count("/volume1/phot " + kLan));
        EXPECT_THAT(logged(), IsEmpty());

        ASSERT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/photo"));
        EXPECT_EQ(0u, exportAll().count("/volume1/photo " + kLan));
    }

    // Through a directory that does not exist a path leads nowhere: exportfs
    // keeps it as written, a path apart from the share's, and so does a rewrite.
    writeFile(kExports, "/volume1/nothing/../photo 10.0.0.0/8(rw,no_subtree_check)\n");
    ASSERT_EQ(0, VEKONFSRuleSet(kExports, "/volume1/photo", closed.get()));
    EXPECT_THAT(readFile(kExports), ::testing::HasSubstr("\n/volume1/nothing/../photo\t10.0.0.0/8("));
    ASSERT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/photo"));
    EXPECT_THAT(readFile(kExports), ::testing::HasSubstr("\n/volume1/nothing/../photo\t10.0.0.0/8("));
    EXPECT_THAT(logged(), IsEmpty());

    // Other paths stay, "." and ".." resolved or not.
    for (const char *other : {"/volume1/photo/../photos", "/volume1/./phot", "/volume1/photo/..", "/volume1/photo/.x"}) {
        SCOPED_TRACE(other);
        std::filesystem::create_directories(other);
        writeFile(kExports, std::string(other) + " 10.0.0.0/8(rw,no_root_squash,no_subtree_check)\n");
        ASSERT_EQ(0, VEKONFSRuleSet(kExports, "/volume1/photo", closed.get()));
        EXPECT_EQ(2u, exportAll().size());
    }
}

TEST_F(WritePaths, LinksMayNotLeadOutOfTheVolume)
{
    ASSERT_EQ(0, symlink("/etc", "/volume1/photo/link"));
    ASSERT_EQ(0, symlink("/volume1/other", "/volume1/photo/inside"));
    writeFile(kExports, line("/volume1/photo/link", "rw,sync,no_wdelay,no_root_squash"));
    writeFile(kVeko, line("/volume1/photo", "rw,sync,no_wdelay,no_root_squash"));
    struct Refused {
        const char *path;
        std::function<int()> call;
        const char *message;
    } cases[] = {
        {"/volume1/photo/link", [] {
             return VEKONFSRuleSetAll("/volume1/photo/link", makeRule("/volume1/photo/link", {{kLan}}).get());
         }, "nfs_internal_lib Bad paramters: szTarget=/volume1/photo/link"},
        // Below the link nothing exists yet: the part that exists decides.
        {"/volume1/photo/link/nfs", [] {
             return VEKONFSRuleExtSet(kVeko, "/volume1/photo/link/nfs",
                                      makeRuleExt("/volume1/photo/link/nfs", {{kLan}}).get());
         }, "nfs_internal_lib Bad paramters: szTarget=/volume1/photo/link/nfs"},
        {"a rule path through the link", [] {
             return VEKONFSRuleExtSet(kVeko, "/volume1/photo", makeRuleExt("/volume1/photo//link/", {{kLan}}).get());
         }, "nfs_internal_lib Bad paramters: szTarget=/volume1/photo"},
        {"a move onto the link", [] { return VEKONFSRuleChangePath(kVeko, "/volume1/photo", "/volume1/photo/link"); },
         "nfs_rule_changepath Bad paramters: szTarget=/volume1/photo/link"},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::string> before = tables();
        clearError();
        EXPECT_EQ(-1, c.call());
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_THAT(logged(), ElementsAre(c.message));
        EXPECT_EQ(before, tables());
    }
    // A link that stays on the volume is a path like any other; an export
    // through a link can always be removed.
    auto inside = makeRuleExt("/volume1/photo/inside", {{kLan}});
    EXPECT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/photo/inside", inside.get()));
    EXPECT_EQ(0, VEKONFSRuleRemove(kExports, "/volume1/photo/link"));
    EXPECT_EQ("", readFile(kExports));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WritePaths, FlavourAndSquashFieldsMeanWhatTheCallerAsked)
{
    // Any non-zero flavour field selects the flavour: Kerberos asked is Kerberos exported.
    Client krb5p{kLan};
    krb5p.sys = 0, krb5p.krb5p = 2;
    Client both{"10.1.0.0/16"};
    both.sys = -1, both.krb5i = 5;
    auto rule = makeRuleExt("/volume1/photo", {krb5p, both});
    ASSERT_EQ(0, VEKONFSRuleExtSetAll("/volume1/photo", rule.get()));
    const Etab etab = exportAll();
    EXPECT_THAT(etab.at("/volume1/photo " + kLan), Contains("sec=krb5p"));
    EXPECT_THAT(etab.at("/volume1/photo 10.1.0.0/16"), Contains("sec=sys:krb5i"));

    // A squash value outside the five modes is refused, nothing written.
    for (int squash : {5, -1, 1025}) {
        SCOPED_TRACE(squash);
        const std::vector<std::string> before = tables();
        clearError();
        auto bad = makeRuleExt("/volume1/photo", {{"h"}, {kLan, 1, squash}});
        EXPECT_EQ(-1, VEKONFSRuleExtSetAll("/volume1/photo", bad.get()));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib Bad paramters: szTarget=/volume1/photo"));
        EXPECT_EQ(before, tables());
        auto basic = makeRule("/volume1/photo", {{kLan, 1, squash}});
        EXPECT_EQ(-1, VEKONFSRuleSet(kVeko, "/volume1/photo", basic.get()));
        logged();
        EXPECT_EQ(before, tables());
    }
}

} // namespace
