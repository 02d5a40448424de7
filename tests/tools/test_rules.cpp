// vekonfs rules: option words, the call chosen, the three tables, lookups,
// moves, removals and the exit codes of refused input.
#include <algorithm>
#include <string>
#include <vector>

#include "tool_test.h"
#include "vekonfs.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using ttest::Json;
using ttest::Outcome;

// The tests drive the rules commands of vekonfs from end to end: they set rules for a share, read
// them back through the command or from the table files, and compare exit statuses, messages and
// the name of the library call reported. A share has to be registered before rules are set for its
// path in all tables, because an unregistered path is refused. Some tests write table files
// directly, to reach content that the option words do not accept. clientsIn is the shared way to
// read back one table's clients, so that two states can be compared whole.
class ToolRules : public ttest::ToolTest {
protected:
    // The clients of a share as one table holds them.
    Json clientsIn(const std::string &table, const std::string &path, const std::string &options = "")
    {
        // Naming one table leaves one element in "tables", hence index 0. The call expects the
        // path to have rules in that table, since showing a path without rules exits with 1.
        Json shown = json("rules show " + path + " --table " + table + " " + options);
        return shown["tables"][0]["clients"];
    }
};

// The client text is placed between single quotes on the command line, so it may hold parentheses,
// commas and *, but no single quote.
struct WordsCase {
    std::string client;
    std::string call;
    // Only the fields named here are compared, so a case can leave out what it is not about.
    Json expected; // fields of the client as read back
};

TEST_F(ToolRules, OptionWordsReachTheTablesAndReadBack)
{
    registerShare("photo", "/volume1/photo");
    // A bare client reads back as read-only, sync, root_squash and anonuid 1025. The plain call
    // serves as long as the result needs no insecure, crossmnt or flavour other than sys;
    // otherwise the Ext call is expected. The resulting rule decides, not the words:
    // "insecure,secure,sec=sys" ends up secure and uses the plain call. Of two opposing words the
    // later wins, so "ro,rw" is writable. Flavours come back in a fixed order, "krb5p:sys" as sys,
    // krb5p. With no_root_squash the anonuid reads back as null, even where the entry says 1025.
    const std::vector<WordsCase> cases = {
        {"10.0.0.1", "VEKONFSRuleSetAll",
         {{"writable", false}, {"sync", true}, {"squash", "root_squash"}, {"anonuid", 1025}, {"insecure", false}, {"crossmnt", false}, {"sec", {"sys"}}}},
        {"10.0.0.1(rw,async,no_root_squash)", "VEKONFSRuleSetAll",
         {{"writable", true}, {"sync", false}, {"squash", "no_root_squash"}, {"anonuid", nullptr}, {"sec", {"sys"}}}},
        {"h(root_squash,anonuid=1024)", "VEKONFSRuleSetAll", {{"squash", "root_squash"}, {"anonuid", 1024}}},
        {"h(root_squash,anonuid=1025)", "VEKONFSRuleSetAll", {{"squash", "root_squash"}, {"anonuid", 1025}}},
        {"h(all_squash,anonuid=1024)", "VEKONFSRuleSetAll", {{"squash", "all_squash"}, {"anonuid", 1024}}},
        {"h(all_squash)", "VEKONFSRuleSetAll", {{"squash", "all_squash"}, {"anonuid", 1025}}},
        {"h(ro,rw)", "VEKONFSRuleSetAll", {{"writable", true}}},
        {"h(rw,insecure)", "VEKONFSRuleExtSetAll", {{"writable", true}, {"insecure", true}, {"crossmnt", false}}},
        {"h(crossmnt)", "VEKONFSRuleExtSetAll", {{"crossmnt", true}, {"insecure", false}}},
        {"h(sec=krb5p:sys)", "VEKONFSRuleExtSetAll", {{"sec", {"sys", "krb5p"}}}},
        {"h(sec=krb5:krb5i)", "VEKONFSRuleExtSetAll", {{"sec", {"krb5", "krb5i"}}}},
        {"h(insecure,secure,sec=sys)", "VEKONFSRuleSetAll", {{"insecure", false}, {"sec", {"sys"}}}},
        // an entry copied from a table written by the library
        {"*(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)", "VEKONFSRuleSetAll",
         {{"client", "*"}, {"writable", true}, {"squash", "no_root_squash"}, {"anonuid", nullptr}}},
    };
    for (const WordsCase &c : cases) {
        SCOPED_TRACE(c.client);
        // The table is not cleared between cases, so finding a single client afterwards also shows
        // that setting replaces the earlier list instead of adding to it.
        Json set = json("rules set /volume1/photo '" + c.client + "'");
        EXPECT_EQ(set["call"], c.call);
        Json clients = clientsIn("/etc/exports_veko", "/volume1/photo");
        // This stops the test when the count is wrong, because the element at index 0 is read
        // next.
        ASSERT_EQ(clients.size(), 1u);
        for (const auto &[field, value] : c.expected.items())
            EXPECT_EQ(clients[0][field], value) << field;

        // The options shown are words that set the same rule again.
        std::string again = clients[0]["client"].get<std::string>() + "(" + clients[0]["options"].get<std::string>() + ")";
        json("rules set /volume1/photo '" + again + "'");
        // The whole client object is compared here, so fields that the case did not name must
        // survive the round trip as well.
        EXPECT_EQ(clientsIn("/etc/exports_veko", "/volume1/photo"), clients) << again;
    }
}

TEST_F(ToolRules, ShowsEachTableAndTheBasicView)
{
    registerShare("archive", "/volume1/archive", true);
    // Both clients ask for rw. On this read-only share /etc/exports must hold them as read-only,
    // while /etc/exports_veko keeps the access that was asked for.
    json("rules set /volume1/archive 'a(rw,insecure)' 'b(rw)'");

    Json shown = json("rules show /volume1/archive");
    ASSERT_EQ(shown["tables"].size(), 3u);
    EXPECT_EQ(shown["tables"][0]["table"], "/etc/exports");
    EXPECT_EQ(shown["tables"][0]["clients"][0]["writable"], false); // a read-only share
    EXPECT_EQ(shown["tables"][0]["clients"][1]["writable"], false);
    EXPECT_EQ(shown["tables"][1]["table"], "/etc/exports_veko");
    EXPECT_EQ(shown["tables"][1]["clients"][0]["writable"], true);
    EXPECT_EQ(shown["tables"][1]["clients"][0]["insecure"], true);
    EXPECT_EQ(shown["tables"][1]["clients"][1]["client"], "b");
    // A table without rules for the path keeps its place in the answer, marked as not found, so
    // the indexes 0 to 2 stay tied to the same tables.
    EXPECT_EQ(shown["tables"][2]["found"], false);

    Json basic = json("rules show /volume1/archive --basic --table /etc/exports_veko");
    EXPECT_EQ(basic["form"], "basic");
    Json client = basic["tables"][0]["clients"][0];
    EXPECT_EQ(client["writable"], true);
    // Null means that the value is unknown in this form; false would wrongly claim that the
    // client, which was set with insecure, is not.
    EXPECT_TRUE(client["insecure"].is_null()); // the basic form does not hold it
    EXPECT_TRUE(client["sec"].is_null());

    Outcome text = vekonfs("rules show /volume1/archive");
    EXPECT_EQ(text.status, 0) << text;
    EXPECT_THAT(text.out, HasSubstr("/etc/exports_map: no rules for /volume1/archive"));
    EXPECT_THAT(text.out, HasSubstr("insecure"));
    // SEC is looked for in capitals, as a heading, so the lower-case option words cannot match it.
    EXPECT_THAT(vekonfs("rules show /volume1/archive --basic").out, Not(HasSubstr("SEC")));

    Json listed = json("rules list --table /etc/exports_veko");
    EXPECT_EQ(listed["tables"][0]["entries"],
              Json::parse(R"([{"path": "/volume1/archive", "clients": ["a", "b"]}])"));
}

struct RefusedCase {
    std::string args;
    int status;
    // A substring of the message is enough, so the cases name just the telling part.
    std::string error; // on stderr
};

TEST_F(ToolRules, RefusedInputLeavesTheTablesAlone)
{
    registerShare("photo", "/volume1/photo");
    // Status 2 covers both what the command's own parser refuses and what the library calls an
    // invalid parameter. The last case is well formed but names a path the registry does not know,
    // which is status 3. The long client has 1024 bytes, one more than the limit of 1023, and the
    // message shows its first 40 bytes followed by dots. The "--" makes '-h(rw)' arrive as a
    // client instead of being read as an option.
    const std::vector<RefusedCase> cases = {
        {"rules set /volume1/photo 'h(rwx)'", 2, "unknown option word 'rwx'"},
        {"rules set /volume1/photo 'h(anonuid=7)'", 2, "anonuid must be 1024 or 1025"},
        {"rules set /volume1/photo 'h(no_root_squash,anonuid=1024)'", 2, "needs root_squash or all_squash"},
        {"rules set /volume1/photo 'h(sec=)'", 2, "at least one security flavour"},
        {"rules set /volume1/photo 'h(sec=sys:krb6)'", 2, "unknown security flavour 'krb6'"},
        {"rules set /volume1/photo 'h(rw'", 2, "parentheses"},
        {"rules set /volume1/photo 'h(rw)x'", 2, "parentheses"},
        {"rules set /volume1/photo 'h(rw,)'", 2, "unknown option word ''"},
        {"rules set /volume1/photo 'h' --key K", 2, "--key needs --table"},
        {"rules set", 2, "path is required"},
        {"rules frob", 2, "frob"},
        {"rules", 2, "subcommand is required"},
        {"", 2, "subcommand is required"},
        {"rules show /volume1/photo --bogus", 2, "--bogus"},
        {"rules set /volume1/photo", 2, "clients is required"},
        // What the library refuses is a refused input too.
        {"rules set /volume1/photo 'bad host(rw)'", 2,
         "cannot set the rules of /volume1/photo in all export tables (VEKONFSRuleSetAll -1): invalid parameter (0x0D00)"},
        {"rules set /volume1/photo '#h(rw)'", 2, "invalid parameter (0x0D00)"},
        {"rules set /volume1/photo '(rw)'", 2, "invalid parameter (0x0D00)"},
        {"rules set /volume1/photo -- '-h(rw)'", 2, "invalid parameter (0x0D00)"},
        {"rules set /volume1/photo --table /etc/exports_veko 'a\\b'", 2, "(VEKONFSRuleSet -1): invalid parameter"},
        {"rules set /volume1/photo " + std::string(1024, 'h'), 2,
         "refused client '" + std::string(40, 'h') + "...': the client is longer than 1023 bytes: invalid parameter"},
        {"rules set relative 'h(rw)'", 2,
         "cannot set the rules of relative in all export tables (VEKONFSRuleSetAll -1): invalid parameter (0x0D00)"},
        {"rules set /volume1/unregistered 'h(rw)'", 3,
         "cannot set the rules of /volume1/unregistered in all export tables (VEKONFSRuleSetAll -1): the share "
         "registry has no share at /volume1/unregistered (0x1400)"},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = vekonfs(c.args);
        EXPECT_EQ(r.status, c.status) << r;
        EXPECT_THAT(r.err, HasSubstr(c.error));
        // Counting newlines keeps each refusal to exactly one line, so neither usage text nor log
        // output may be added to it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_EQ(r.out, "");
        // The table does not exist before the first case, and no case may create it, so every case
        // starts from the same state.
        EXPECT_FALSE(vtest::exists("/etc/exports_veko"));
    }
}

TEST_F(ToolRules, AShareWithoutRulesIsNotFound)
{
    registerShare("photo", "/volume1/photo");
    // The second argument is the expected exit status: nothing found is 1, yet the JSON answer
    // still describes the tables.
    Json shown = json("rules show /volume1/photo", 1);
    for (const Json &table : shown["tables"]) {
        EXPECT_EQ(table["found"], false);
        EXPECT_EQ(table["clients"], Json::array());
    }
    Outcome r = vekonfs("rules show /volume1/photo");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vekonfs: no rules for /volume1/photo\n");
    // Moving or looking up rules that do not exist gives the same status 1 as showing them.
    EXPECT_EQ(vekonfs("rules move /volume1/photo /volume1/other").status, 1);
    EXPECT_EQ(vekonfs("rules lookup --share photo --path /volume1/photo").status, 1);
    // None of the commands above may create a table as a side effect.
    EXPECT_FALSE(vtest::exists("/etc/exports"));
}

TEST_F(ToolRules, MovesAndRemovesAShare)
{
    registerShare("photo", "/volume1/photo");
    // The two clients differ in access, squash and crossmnt, so a move that dropped options would
    // show in the comparisons below.
    json("rules set /volume1/photo 'a(rw,no_root_squash)' 'b(ro,crossmnt)'");
    Json before = clientsIn("/etc/exports_veko", "/volume1/photo");

    // The appliance renames the share before its rules follow.
    vtest::writeFile(kShares, "[photo]\npath=/volume1/pictures\n");
    Json moved = json("rules move /volume1/photo /volume1/pictures");
    EXPECT_EQ(moved["call"], "VEKONFSRuleChangePath");
    EXPECT_EQ(vekonfs("rules show /volume1/photo").status, 1);
    EXPECT_EQ(clientsIn("/etc/exports_veko", "/volume1/pictures"), before);
    // The share is not read-only, so /etc/exports holds the same clients as /etc/exports_veko, and
    // one saved value serves for both tables.
    EXPECT_EQ(clientsIn("/etc/exports", "/volume1/pictures"), before);

    // With --table the removal touches one table only; the next checks make sure that the other
    // still has its rules.
    json("rules remove /volume1/pictures --table /etc/exports");
    EXPECT_EQ(vekonfs("rules show /volume1/pictures --table /etc/exports").status, 1);
    EXPECT_EQ(clientsIn("/etc/exports_veko", "/volume1/pictures"), before);

    Json removed = json("rules remove /volume1/pictures");
    // Removing from all tables is reported under the same call as setting rules in all of them.
    EXPECT_EQ(removed["call"], "VEKONFSRuleSetAll");
    EXPECT_EQ(vekonfs("rules show /volume1/pictures").status, 1);
    // The share was the only entry, so no line may remain, not even a path without clients, which
    // a listing would show as open to *.
    EXPECT_EQ(vtest::readFile("/etc/exports_veko"), "");
}

TEST_F(ToolRules, FindsRulesOfAGuidDisk)
{
    const std::string guid = "6A3F-11E2-B4C0";
    registerShare("usbshare", "/volumeUSB1/usbshare");
    // The GUID is given twice: here for the volume the share lies on, and below for the share's
    // name. Both have to be in place before the rules are set, because the map entry is then
    // stored under the GUID.
    vtest::writeFile("/usr/veko/etc/extdev.conf", "[/volumeUSB1]\nguid=" + guid + "\npart=1\n");
    vtest::writeFile("/usr/veko/etc/share_right.map", "[usbshare]\nguid=" + guid + "\n");
    json("rules set /volumeUSB1/usbshare '*(rw,sec=krb5p)'");

    Json map = json("rules list --table /etc/exports_map");
    EXPECT_EQ(map["tables"][0]["entries"], Json::parse(R"([{"path": ")" + guid + R"(", "clients": ["*"]}])"));

    // The entry is found by the GUID; the path is the one its rules are shown for, as the text
    // form below says.
    Json found = json("rules by-guid " + guid + " --path /volumeUSB1/usbshare");
    EXPECT_EQ(found["found"], true);
    // The braces build a JSON array with one string, so this compares with a list and not with a
    // plain string.
    EXPECT_EQ(found["clients"][0]["sec"], Json({"krb5p"}));
    Outcome text = vekonfs("rules by-guid " + guid + " --path /volumeUSB1/usbshare");
    EXPECT_THAT(text.out, HasSubstr("as /volumeUSB1/usbshare"));
    EXPECT_EQ(vekonfs("rules by-guid 0000 --path /volumeUSB1/usbshare").status, 1);

    // Keyed by the GUID, the entry is found for the share's path through its GUID ...
    const std::string byPath = "rules lookup --share usbshare --path /volumeUSB1/usbshare";
    Json viaGuid = json(byPath);
    // The lookup was given only a share and a path, so the GUID in the answer shows which way the
    // entry was found.
    EXPECT_EQ(viaGuid["guid"], guid);
    EXPECT_EQ(viaGuid["clients"][0]["client"], "*");
    Json shown = json("rules show /volumeUSB1/usbshare");
    EXPECT_EQ(shown["tables"][2]["key"], guid);
    EXPECT_EQ(shown["tables"][2]["clients"][0]["sec"], Json({"krb5p"}));
    EXPECT_THAT(vekonfs("rules show /volumeUSB1/usbshare").out,
                HasSubstr("/etc/exports_map: /volumeUSB1/usbshare (GUID " + guid + ")"));
    // ... and an entry under the path itself comes first; the GUID check must match exactly.
    json("rules set /volumeUSB1/usbshare 'h(rw)' --table /etc/exports_map");
    EXPECT_EQ(json(byPath + " --guid " + guid)["clients"][0]["client"], "h");
    // This GUID differs from the stored one in letter case only, and that is enough for nothing to
    // be found.
    EXPECT_EQ(vekonfs(byPath + " --guid 6a3f-11e2-b4c0").status, 1);
    EXPECT_TRUE(json(byPath + " --basic")["clients"][0]["sec"].is_null());

    // An entry stored under a key of the caller's choosing.
    Json keyed = json("rules set /volumeUSB1/usbshare 'k(ro)' --table /etc/exports_map --key OTHER-GUID");
    EXPECT_EQ(keyed["call"], "VEKONFSRuleSetByPath");
    // The path /x belongs to no share here, and the entry is still found, since the key alone
    // selects it.
    EXPECT_EQ(json("rules by-guid OTHER-GUID --path /x")["clients"][0]["client"], "k");
}

// A table the parser cannot read is a failure, not an empty table.
TEST_F(ToolRules, ListFailsOnATableItCannotRead)
{
    // One readable table makes sure that listing all tables still fails when only the others
    // cannot be read.
    vtest::writeFile("/etc/exports", "/volume1/photo 10.0.0.1(rw)\n");
    // A directory and a FIFO both exist under a table's name without being a regular file, which
    // is different from a table that is absent.
    ASSERT_EQ(vtest::run("mkdir /etc/exports_veko && mkfifo /etc/exports_map"), 0);
    for (const char *args : {"rules list", "rules list --table /etc/exports_veko", "--json rules list --table /etc/exports_veko",
                             "rules list --table /etc/exports_map"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 3) << args << "\n" << r;
        EXPECT_THAT(r.err, HasSubstr("vekonfs: cannot read /etc/exports_")) << args;
        // "(no entries)" is what the listing prints for an empty table, and a reader would take it
        // to mean that nothing is shared.
        EXPECT_THAT(r.out, Not(HasSubstr("no entries"))) << args;
    }
    // The broken tables do not get in the way of a listing that names the readable one.
    EXPECT_EQ(json("rules list --table /etc/exports")["tables"][0]["entries"][0]["path"], "/volume1/photo");
}

// A key of /etc/exports_map is shown from that table alone, in both forms,
// and every view shows the anonymous user id the table holds.
TEST_F(ToolRules, ShowsMapKeysAndTheAnonuidTheTableHolds)
{
    // The line is written directly because "rules set" accepts only 1024 and 1025 as anonuid, so
    // 65534 could not be stored through the command.
    vtest::writeFile("/etc/exports_map", "6A3F-11E2 10.0.0.1(rw,all_squash,anonuid=65534,anongid=65534) "
                                         "10.0.0.2(rw,root_squash,anonuid=1024)\n");
    Json shown = json("rules show 6A3F-11E2");
    ASSERT_EQ(shown["tables"].size(), 1u) << shown;
    EXPECT_EQ(shown["tables"][0]["table"], "/etc/exports_map");
    Json clients = shown["tables"][0]["clients"];
    ASSERT_EQ(clients.size(), 2u);
    EXPECT_EQ(clients[0]["anonuid"], 65534);
    EXPECT_EQ(clients[0]["squash"], "all_squash");
    // The words sync and sec=sys are shown although the entry does not spell them out, while its
    // anongid is not shown.
    EXPECT_EQ(clients[0]["options"], "rw,sync,all_squash,anonuid=65534,sec=sys"); // as the entry, never 1025
    EXPECT_EQ(clients[1]["anonuid"], 1024);
    EXPECT_EQ(clients[1]["squash"], "root_squash");

    // Naming the table and leaving it to the command must give the same answer for a map key.
    for (const char *args : {"rules show 6A3F-11E2 --table /etc/exports_map --basic", "rules show 6A3F-11E2 --basic"}) {
        Json basic = json(args);
        EXPECT_EQ(basic["form"], "basic") << args;
        EXPECT_EQ(basic["tables"][0]["clients"][0]["anonuid"], 65534) << args;
        EXPECT_TRUE(basic["tables"][0]["clients"][0]["sec"].is_null()) << args;
    }
    Outcome text = vekonfs("rules show 6A3F-11E2");
    EXPECT_EQ(text.status, 0) << text;
    EXPECT_THAT(text.out, HasSubstr("all_squash,anonuid=65534"));
    EXPECT_THAT(text.out, Not(HasSubstr("anonuid=1025")));
    EXPECT_THAT(text.out, HasSubstr("root_squash,anonuid=1024"));

    // A share path is still read from all three tables; a key in another table is refused.
    registerShare("photo", "/volume1/photo");
    vtest::writeFile("/etc/exports", "/volume1/photo 10.0.0.1(rw,root_squash)\n");
    Json share = json("rules show /volume1/photo");
    // Only /etc/exports has a line for this path; the other two tables are still counted in the
    // answer.
    EXPECT_EQ(share["tables"].size(), 3u);
    EXPECT_EQ(share["tables"][0]["clients"][0]["anonuid"], 65534); // the exports(5) default
    EXPECT_EQ(vekonfs("rules show 6A3F-11E2 --table /etc/exports").status, 2);
}

TEST_F(ToolRules, NotFoundAnswersAreJsonToo)
{
    registerShare("photo", "/volume1/photo");
    // The JSON answer has to come along with exit status 1, and it repeats the source path so that
    // a caller can tell which move found nothing.
    Json moved = json("rules move /volume1/photo /volume1/other", 1);
    EXPECT_EQ(moved["found"], false);
    EXPECT_EQ(moved["from"], "/volume1/photo");
    EXPECT_EQ(json("rules lookup --share photo --path /volume1/photo", 1)["found"], false);
}

TEST_F(ToolRules, VerboseShowsTheLibraryLogAndPathsAreChecked)
{
    Outcome r = vekonfs("-v rules set relative 'h(rw)'");
    EXPECT_EQ(r.status, 2);
    // This is matched byte for byte against the library's log, so it has to stay spelled as the
    // library writes it. Without -v the same refusal prints a single line.
    EXPECT_THAT(r.err, HasSubstr("Bad paramters: szTarget=relative"));
    EXPECT_THAT(r.err, HasSubstr("invalid parameter (0x0D00)"));

    EXPECT_EQ(json("rules check-path /volume1 /volumeUSB1/x"), Json::parse(R"({"/volume1": true, "/volumeUSB1/x": true})"));
    // One bad path turns the exit status to 1, but each path still gets its own answer. Here
    // "volume1" fails for want of the leading slash.
    EXPECT_EQ(json("rules check-path /volume1 volume1", 1), Json::parse(R"({"/volume1": true, "volume1": false})"));
}

TEST_F(ToolRules, HelpNamesTheExitCodes)
{
    // The exit statuses have to appear at each depth of the command tree, from the top level down
    // to a nested subcommand.
    for (const char *args : {"--help", "rules set --help", "idmap static add --help", "keytab import --help"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_THAT(r.out, HasSubstr("Exit status: 0 done; 1 not found")) << args;
    }
}

// The tool, the header and the installed library are one version.
TEST_F(ToolRules, VersionIsTheHeadersAndTheLibrarys)
{
    Outcome r = vekonfs("--version");
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "vekonfs " VEKONFS_VERSION_STRING "\n");
    const std::string major = std::to_string(VEKONFS_VERSION_MAJOR);
    // A result of 0 means that the version string begins with the three numbers, so a suffix is
    // allowed: "1.2.3" is found at 0 in "1.2.3-rc1", but at 1 in "11.2.3".
    EXPECT_EQ(std::string(VEKONFS_VERSION_STRING).rfind(major + "." + std::to_string(VEKONFS_VERSION_MINOR) + "." +
                                                            std::to_string(VEKONFS_VERSION_PATCH)),
              0u);
    // The library file the tool runs with is named for its full version.
    std::string out, err;
    // ldd prints a line such as "name => path (address)", whose third field is the path; readlink
    // -f then follows the links to the real file. The single quotes keep the shell from expanding
    // $3 before awk sees it.
    ASSERT_EQ(vtest::run("readlink -f \"$(ldd /usr/bin/vekonfs | awk '/libvekonfs/ {print $3}')\"", &out, &err), 0)
        << err;
    // The newline is the one readlink prints. Matching the end only leaves the library's directory
    // open.
    EXPECT_THAT(out, testing::EndsWith("/libvekonfs.so." VEKONFS_VERSION_STRING "\n"));
}

} // namespace
