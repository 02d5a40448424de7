// vekonfs idmap: the settings of /etc/idmapd.conf and its static map.
#include <string>
#include <vector>

#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::Outcome;

// Changes the ID-map configuration through the tool and checks both the JSON answers and the bytes
// left in the file. Every test starts from the small file that SetUp writes, and later steps
// within a test build on what earlier ones wrote. Two rules run through the tests: a real change
// rewrites the file in the library's own form, and a refused or needless one leaves it untouched.
const char kConf[] = "/etc/idmapd.conf";

class ToolIdMap : public ttest::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        ASSERT_EQ(vtest::run("id alice >/dev/null 2>&1 || useradd -M alice"), 0);
        // The spaces around "=" and the commented-out entry are deliberate: a rewrite drops both,
        // and the comment must not be listed as a static entry.
        vtest::writeFile(kConf, "[General]\nDomain = localdomain\n[Mapping]\nNobody-User = nobody\n"
                                "[Static]\nalice@EXAMPLE.COM = alice\nroot/admin@EXAMPLE.COM = root\n"
                                "# nobody@EXAMPLE.COM = nobody\n");
    }
};

TEST_F(ToolIdMap, ShowsTheSettingsWithTheirDefaults)
{
    // The file sets neither nobody-group, method nor gss-methods, so these three values are
    // defaults.
    EXPECT_EQ(json("idmap show"), Json::parse(R"({
        "domain": "localdomain", "nobody-user": "nobody", "nobody-group": "users",
        "method": "nsswitch", "gss-methods": "static,vekomap",
        "static": {"alice@EXAMPLE.COM": "alice", "root/admin@EXAMPLE.COM": "root"}})"));
    vtest::removeFile(kConf);
    Json defaults = json("idmap show");
    EXPECT_EQ(defaults["domain"], "");
    // Without the file the default is guest; the "nobody" seen above came from the file.
    EXPECT_EQ(defaults["nobody-user"], "guest");
    EXPECT_EQ(defaults["static"], Json::object());
}

TEST_F(ToolIdMap, SetsSettingsAndRefusesUnknownOnes)
{
    Json written = json("idmap set domain=example.com 'gss-methods=static' nobody-group=nogroup");
    EXPECT_EQ(written["file"], kConf);
    // The complete text is compared because one setting rewrites everything: Method appears with
    // its default although nobody set it, the spaces are gone, and so is the comment line.
    EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=example.com\n[Mapping]\nNobody-User=nobody\n"
                                      "Nobody-Group=nogroup\n[Translation]\nMethod=nsswitch\nGSS-Methods=static\n"
                                      "[Static]\nalice@EXAMPLE.COM=alice\nroot/admin@EXAMPLE.COM=root\n");

    json("idmap set domain=other.org --output /etc/idmapd.test");
    EXPECT_THAT(vtest::readFile("/etc/idmapd.test"), HasSubstr("Domain=other.org\n"));
    // The live file still has the domain of the first command, since --output sent the second
    // result elsewhere.
    EXPECT_EQ(json("idmap show")["domain"], "example.com");

    std::string before = vtest::readFile(kConf);
    // Each line is malformed in its own way: an unknown key, a missing value, no arguments, an
    // entry without a user, a name starting with "#", an empty user, no name, and names combined
    // with a filter.
    for (const char *args : {"idmap set realm=X", "idmap set domain", "idmap set", "idmap static add alice",
                             "idmap static add '#x=alice'", "idmap static add x=", "idmap static remove",
                             "idmap static remove a --matching b"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r;
    }
    EXPECT_EQ(vtest::readFile(kConf), before);
}

TEST_F(ToolIdMap, AddsStaticEntriesOnlyForKnownUsers)
{
    // An entry whose user does not exist is refused before anything is written.
    const std::string before = vtest::readFile(kConf);
    // The good entry comes first, so writing entries one by one would leave it in the file and
    // fail the comparison below.
    Outcome r = vekonfs("idmap static add nfs/a.example.com@EXAMPLE.COM=alice x@EXAMPLE.COM=nosuchuser");
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_THAT(r.err, HasSubstr("'x@EXAMPLE.COM=nosuchuser': nosuchuser is neither root nor a user of the appliance"));
    EXPECT_EQ(vtest::readFile(kConf), before);
    json("idmap static add nfs/a.example.com@EXAMPLE.COM=alice");
    Json entries = json("idmap static list");
    EXPECT_EQ(entries["nfs/a.example.com@EXAMPLE.COM"], "alice");

    // A replaced user; an entry of the file that lost its user is only warned about.
    vtest::writeFile(kConf, vtest::readFile(kConf) + "gone@EXAMPLE.COM=gone\n");
    // [Static] is the last section, so the line appended above belongs to it. A bad entry given as
    // an argument is refused, but one already in the file is dropped with a warning and the
    // command succeeds.
    r = vekonfs("idmap static add alice@EXAMPLE.COM=root");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.err, HasSubstr("warning: gone@EXAMPLE.COM=gone was left out"));
    EXPECT_EQ(json("idmap static list alice@")["alice@EXAMPLE.COM"], "root");
}

// The rewrite keeps only the settings the library writes: the tool names the others first.
TEST_F(ToolIdMap, SaysWhatTheRewriteDoesNotKeep)
{
    // Three kinds of loss in one file: an unknown key in a known section, a section the library
    // does not write, and a comment. The lowercase nobody-user is not reported as lost, so its
    // spelling does not matter.
    vtest::writeFile(kConf, "# site settings\n[General]\nVerbosity = 2\nDomain = localdomain\n"
                            "[Mapping]\nnobody-user = nobody\n[UMICH_SCHEMA]\nLDAP_server = ldap\n");
    Outcome r = vekonfs("idmap set domain=example.com");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_THAT(r.err, HasSubstr("warning: the rewrite of /etc/idmapd.conf does not keep [General] Verbosity, "
                                 "[UMICH_SCHEMA] LDAP_server, 1 comment line"));
    // The first rewrite already dropped them, so there is nothing left to name.
    EXPECT_EQ(json("idmap set domain=other.org")["not-kept"], Json::array());
    EXPECT_EQ(json("idmap set domain=x.org --output /etc/idmapd.test")["not-kept"], Json::array());
}

TEST_F(ToolIdMap, ListsAndRemovesByNameOrFilter)
{
    json("idmap static add bob@OTHER.ORG=alice");
    EXPECT_EQ(json("idmap static list EXAMPLE"),
              Json::parse(R"({"alice@EXAMPLE.COM": "alice", "root/admin@EXAMPLE.COM": "root"})"));
    EXPECT_EQ(json("idmap static list example"), Json::object()); // case matters
    EXPECT_EQ(json("idmap static list root"), Json::parse(R"({"root/admin@EXAMPLE.COM": "root"})"));

    json("idmap static remove --matching OTHER");
    EXPECT_FALSE(json("idmap static list").contains("bob@OTHER.ORG"));
    // The same filter finds nothing the second time, which is status 1 and not an error of input.
    EXPECT_EQ(vekonfs("idmap static remove --matching OTHER").status, 1);

    // A missing name does not stop the others: alice's entry is removed although the status is 1.
    Outcome r = vekonfs("idmap static remove alice@EXAMPLE.COM ghost@EXAMPLE.COM");
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_THAT(r.err, HasSubstr("no static entry ghost@EXAMPLE.COM"));
    EXPECT_EQ(json("idmap static list"), Json::parse(R"({"root/admin@EXAMPLE.COM": "root"})"));
}

// A command that changes nothing leaves the file byte for byte, comments and
// keys the library does not know included.
TEST_F(ToolIdMap, NothingToChangeWritesNothing)
{
    // The comment, the Verbosity key and the spaces would not survive a rewrite, so identical
    // bytes show that none took place.
    const std::string file = "# kept by hand\n[General]\nVerbosity = 2\nDomain = localdomain\n"
                             "[Static]\nalice@EXAMPLE.COM = alice\n";
    vtest::writeFile(kConf, file);
    Outcome absent = vekonfs("idmap static remove ghost@EXAMPLE.COM");
    EXPECT_EQ(absent.status, 1) << absent;
    EXPECT_THAT(absent.err, HasSubstr("no static entry ghost@EXAMPLE.COM"));
    EXPECT_EQ(vtest::readFile(kConf), file);

    Json unmatched = json("idmap static remove --matching NOWHERE", 1);
    EXPECT_EQ(unmatched["found"], false);
    EXPECT_EQ(unmatched["changed"], false);
    EXPECT_EQ(unmatched["missing"], Json({"no static entry matches 'NOWHERE'"}));
    EXPECT_EQ(json("idmap static remove ghost@EXAMPLE.COM", 1)["found"], false);

    // Setting a value that is already there counts as success with "changed" false, unlike a
    // removal that finds nothing, which gives status 1.
    EXPECT_EQ(json("idmap set domain=localdomain")["changed"], false);
    EXPECT_EQ(json("idmap static add alice@EXAMPLE.COM=alice")["changed"], false);
    // One comparison covers every command since the previous one, as any rewrite among them would
    // still show.
    EXPECT_EQ(vtest::readFile(kConf), file);

    // A real change still writes.
    json("idmap static remove alice@EXAMPLE.COM");
    // Shows that the checks above did not pass merely because removal never writes; the section's
    // one entry is gone.
    EXPECT_EQ(json("idmap static list"), Json::object());
}

} // namespace
