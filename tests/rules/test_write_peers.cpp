// The NFS server's own tools read the tables the library writes: exportfs
// must take every line, and its parsed view (/var/lib/nfs/etab) must show
// what the rules asked for, and for the other shares what they had before.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

using Etab = std::map<std::string, std::vector<std::string>>;

// exportfs' messages without its note on tables that leave subtree checking unsaid.
std::vector<std::string> complaints(const std::string &messages)
{
    // Keeps the order of the messages and drops a line as soon as it holds one of three phrases.
    // exportfs spreads its note over several lines, so each part has a phrase of its own;
    // "subtree_check" also matches inside "no_subtree_check".
    std::vector<std::string> out;
    std::stringstream in(messages);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.find("subtree_check") != std::string::npos ||
            line.find("Assuming default behaviour") != std::string::npos ||
            line.find("this default has changed") != std::string::npos)
            continue;
        out.push_back(line);
    }
    return out;
}

void makeDirectory(const std::string &path) { std::filesystem::create_directories(path); }

// Tests of this fixture write tables with the real parser installed and then let exportfs judge
// the result.
class WritePeers : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
    }
    // The checks are EXPECTs because ASSERT cannot be used in a function that returns a value. A
    // complaint therefore fails the test, yet the caller still gets the parsed view and goes on
    // comparing.
    Etab exportAll()
    {
        std::string messages;
        Etab etab;
        EXPECT_EQ(0, exportfs(&messages, &etab)) << messages;
        EXPECT_THAT(complaints(messages), IsEmpty()) << messages;
        return etab;
    }
};

// What one client's export must show. The client is spelled as in etab, and options not listed
// here are not checked.
struct Expected {
    std::string client;
    std::vector<std::string> options;
};

// Each pair stands in both directions, so the lookup works whichever word is expected. Words
// without an entry, such as "sec=sys", are only checked for presence.
const std::map<std::string, std::string> kOpposite = {
    {"rw", "ro"},           {"ro", "rw"},
    {"sync", "async"},      {"async", "sync"},
    {"secure", "insecure"}, {"insecure", "secure"},
    {"crossmnt", "nocrossmnt"}, {"nocrossmnt", "crossmnt"},
    {"root_squash", "no_root_squash"}, {"no_root_squash", "root_squash"},
    {"all_squash", "no_all_squash"}, {"no_all_squash", "all_squash"},
};

// Looks up the "path client" key that exportfs() builds. Expecting "rw" demands that "rw" is there
// and that "ro" is not, so an entry carrying both words fails.
void expectOptions(const Etab &etab, const std::string &path, const Expected &e)
{
    auto it = etab.find(path + " " + e.client);
    // Must come before the iterator is used. It leaves only this helper; the calling test goes on
    // with its next client.
    ASSERT_NE(etab.end(), it) << "no export of " << path << " to " << e.client;
    for (const std::string &option : e.options) {
        EXPECT_THAT(it->second, Contains(option)) << e.client;
        auto opposite = kOpposite.find(option);
        if (opposite != kOpposite.end()) {
            EXPECT_THAT(it->second, Not(Contains(opposite->second))) << e.client;
        }
    }
}

TEST_F(WritePeers, TheServerReadsWhatTheLibraryWrites)
{
    const std::string odd = "/volume1/a b\tc\"d#e\\f \xc3\xa4\xe6\x97\xa5";
    addShare("plain", "/volume1/plain");
    addShare("odd", odd);
    addShare("ro", "/volume1/ro", true);
    for (const std::string &dir : {std::string("/volume1/plain"), odd, std::string("/volume1/ro"),
                                   std::string("/volume1/acl")})
        makeDirectory(dir);
    // An entry of another share, written by hand.
    writeFile(kExports, "/volume1/acl *(rw,no_acl,no_subtree_check)\n");

    Client lan{"10.0.0.0/8"};
    Client wildcard{"*.example.com", 0, NFS_SQUASH_ALL_1024, 0};
    Client group{"@trusted", 1, NFS_SQUASH_ROOT_1025};
    group.insecure = 1, group.crossmnt = 1, group.sys = 0, group.krb5 = 1, group.krb5i = 1, group.krb5p = 1;
    Client v6{"fe80::/64", 1, NFS_SQUASH_ROOT_1024};
    v6.krb5p = 1;
    Client host{"192.168.1.7", 1, NFS_SQUASH_ALL_1025};
    auto plain = makeRuleExt("/volume1/plain", {lan, wildcard, group, v6, host});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/plain", plain.get()));
    auto oddRule = makeRuleExt(odd, {{"*"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, odd.c_str(), oddRule.get()));
    auto roRule = makeRuleExt("/volume1/ro", {{"10.0.0.9"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/ro", roRule.get()));

    const Etab etab = exportAll();
    EXPECT_EQ(8u, etab.size());
    const std::vector<std::string> common = {"no_wdelay", "insecure_locks", "anongid=100"};
    const Expected plainClients[] = {
        {"10.0.0.0/8", {"rw", "sync", "secure", "nocrossmnt", "no_root_squash", "no_all_squash", "anonuid=1025", "sec=sys"}},
        {"*.example.com", {"ro", "async", "secure", "all_squash", "anonuid=1024", "sec=sys"}},
        {"@trusted", {"rw", "sync", "insecure", "crossmnt", "root_squash", "no_all_squash", "anonuid=1025",
                      "sec=krb5:krb5i:krb5p"}},
        {"fe80::/64", {"rw", "root_squash", "no_all_squash", "anonuid=1024", "sec=sys:krb5p"}},
        {"192.168.1.7", {"rw", "all_squash", "anonuid=1025", "sec=sys"}},
    };
    for (Expected e : plainClients) {
        e.options.insert(e.options.end(), common.begin(), common.end());
        expectOptions(etab, "/volume1/plain", e);
    }
    expectOptions(etab, odd, {"*", {"rw", "sec=sys"}});
    expectOptions(etab, "/volume1/ro", {"10.0.0.9", {"ro", "no_root_squash"}});
    expectOptions(etab, "/volume1/acl", {"*", {"rw", "no_acl"}});
}

// A table written by hand in the whole syntax of exports(5): a rewrite of one
// share leaves every other export as the server saw it before.
TEST_F(WritePeers, AHandWrittenTableKeepsEveryOtherExport)
{
    // A raw string, so that the continuation backslashes and the octal escapes reach the parsers
    // as typed. The lines cover default options, also changed halfway through a line, quoted
    // paths, comments, netgroups, wildcards and several sec= groups in one entry.
    const char *table = R"(# Exports of the appliance, written by hand
/volume1/docs   -rw,sync   10.0.0.0/8   192.168.1.0/24(ro,no_root_squash,no_subtree_check)   # a comment
"/volume1/quoted dir"  *(rw,insecure,all_squash,anonuid=1000,anongid=1000,no_subtree_check)

/volume1/cont \
    10.9.9.9(rw,no_subtree_check) \
    @netgrp(sec=krb5p,rw,sec=sys,ro,no_subtree_check)
/volume1/v6  fe80::/64(rw,no_subtree_check,fsid=7)  2001:db8::1(ro,subtree_check,crossmnt)
/volume1/wild  *.example.com(rw,crossmnt,nohide,no_subtree_check)  host?[0-9].lan(ro,async,no_subtree_check)
/volume1/target  10.0.0.1(rw,no_subtree_check)
/volume1/esc\040dir\043  10.0.0.2(rw,no_subtree_check,no_acl,fsid=0123456789abcdef0123456789abcdef)
/volume1/opts  10.0.0.3(rw,no_subtree_check,insecure_locks,anonuid=-2,root_squash)  10.0.0.4(ro,sec=krb5:krb5i,no_subtree_check,secure_locks)
/volume1/more -ro,no_subtree_check 10.1.0.0/16 -rw 10.2.0.0/16(sync,sec=sys:krb5,all_squash)
)";
    // "/volume1/esc dir#" is the decoded form of the path written with \040 and \043.
    for (const char *dir : {"/volume1/docs", "/volume1/quoted dir", "/volume1/cont", "/volume1/v6", "/volume1/wild",
                            "/volume1/target", "/volume1/esc dir#", "/volume1/opts", "/volume1/more"})
        makeDirectory(dir);
    writeFile(kExports, table);
    addShare("target", "/volume1/target");
    std::string messages;
    Etab before;
    ASSERT_EQ(0, exportfs(&messages, &before)) << messages;
    // By line of the table: 2 + 1 + 2 + 2 + 2 + 1 + 1 + 2 + 2 exports.
    EXPECT_EQ(15u, before.size());
    const std::vector<Record> recordsBefore = parseTable(kExports);

    Client krb{"10.0.0.1"};
    krb.sys = 0, krb.krb5p = 1;
    auto rule = makeRuleExt("/volume1/target", {krb, {"10.0.0.5", 0}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/target", rule.get()));
    const Etab after = exportAll();

    // The record has no bit for write gathering: every entry is written
    // "no_wdelay", so that word alone may change for the other shares.
    auto others = [](Etab etab) {
        // The blank after the path ends the match at the whole name, so a share whose path merely
        // begins the same way would stay in the comparison.
        std::erase_if(etab, [](const auto &e) { return e.first.rfind("/volume1/target ", 0) == 0; });
        for (auto &[key, options] : etab)
            std::erase_if(options, [](const std::string &o) { return o == "wdelay" || o == "no_wdelay"; });
        return etab;
    };
    EXPECT_EQ(others(before), others(after));
    // The 15 exports less the one of target. The count also keeps two empty views from passing as
    // equal.
    EXPECT_EQ(14u, others(after).size());
    expectOptions(after, "/volume1/target", {"10.0.0.1", {"rw", "sec=krb5p", "anonuid=1025"}});
    expectOptions(after, "/volume1/target", {"10.0.0.5", {"ro", "sec=sys"}});

    // The same comparison through the library's parser. Unlike the map, the list also shows a
    // changed order or a repeated entry.
    std::vector<Record> recordsAfter = parseTable(kExports);
    // The new rule has two clients, hence two records to take out before comparing.
    ASSERT_EQ(2u, std::erase_if(recordsAfter, [](const Record &r) { return r.path == "/volume1/target"; }));
    std::vector<Record> expected = recordsBefore;
    std::erase_if(expected, [](const Record &r) { return r.path == "/volume1/target"; });
    EXPECT_EQ(expected, recordsAfter);
}

// The server's tools stop reading a table at an entry they reject: a
// rewrite of another share writes its entry before that one and keeps the
// rest byte for byte, so that what the server exports of every other share
// stays as it was; where that rest may hold the share's own entries, which
// would stay hidden rather than be replaced, it is refused, the table left
// as it was, and one line names the entry.
TEST_F(WritePeers, ARewriteNeverExportsWhatARejectedEntryHides)
{
    const struct {
        const char *name;
        std::string line;
    } cases[] = {
        {"comment glued to an entry", "/volume1/b 10.0.0.2(rw)#old"},
        {"option of a newer server", "/volume1/b 10.0.0.2(rw,xprtsec=tls)"},
        {"empty option word", "/volume1/b 10.0.0.2(rw,,no_root_squash)"},
        {"upper case word", "/volume1/b 10.0.0.2(RW)"},
        {"old squash list", "/volume1/b 10.0.0.2(squash_uids=0-15,20)"},
        {"word no server reads", "/volume1/b 10.0.0.2(noacl)"},
        {"escaped option list with a bad word", "/volume1/b 10.0.0.2\\050rw,sync,foo\\051"},
        {"blank line with a carriage return", "\r"},
        {"blank inside an option list", "/volume1/b 10.0.0.2(rw, sync)"},
    };
    // The writer's log lines, not the parser's.
    const auto libraryReports = [this] {
        std::vector<std::string> reports;
        for (const LogLine &l : log()->take())
            if (l.unit == "nfs_internal_lib")
                reports.push_back(l.text);
        return reports;
    };
    addShare("photo", "/volume1/photo");
    for (const char *dir : {"/volume1/a", "/volume1/b", "/volume1/c", "/volume1/photo"})
        makeDirectory(dir);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = "/volume1/a 10.0.0.1(rw,no_subtree_check)\n/volume1/photo 10.0.0.3(rw)\n" +
                                  c.line + "\n/volume1/c *(rw,no_root_squash,no_subtree_check)\n";
        writeFile(kExports, table);
        std::string messages;
        Etab before;
        exportfs(&messages, &before);
        ASSERT_EQ(1u, before.count("/volume1/a 10.0.0.1")) << messages;
        ASSERT_EQ(0u, before.count("/volume1/c *")) << messages;
        log()->take();

        auto rule = makeRuleExt("/volume1/photo", {{"10.9.9.9"}});
        EXPECT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/photo", rule.get()));
        const std::string tail = c.line + "\n/volume1/c *(rw,no_root_squash,no_subtree_check)\n";
        EXPECT_THAT(readFile(kExports), ::testing::EndsWith("\n" + tail));
        EXPECT_THAT(libraryReports(), ::testing::IsEmpty());
        Etab after;
        exportfs(&messages, &after);
        EXPECT_EQ(1u, after.count("/volume1/photo 10.9.9.9")) << readFile(kExports);
        EXPECT_EQ(0u, after.count("/volume1/photo 10.0.0.3"));
        EXPECT_EQ(0u, after.count("/volume1/c *"));
        std::erase_if(before, [](const auto &e) { return e.first.starts_with("/volume1/photo "); });
        std::erase_if(after, [](const auto &e) { return e.first.starts_with("/volume1/photo "); });
        EXPECT_EQ(before, after);

        // The share's entry after the rejected one, however it is spelled.
        for (const std::string spelled : {"/volume1/photo", "\"/volume1/ph\\157to\""}) {
            const std::string hiding =
                "/volume1/a 10.0.0.1(rw,no_subtree_check)\n" + c.line + "\n" + spelled + " 10.0.0.3(rw)\n";
            writeFile(kExports, hiding);
            EXPECT_EQ(-1, VEKONFSRuleExtSet(kExports, "/volume1/photo", rule.get()));
            EXPECT_EQ(hiding, readFile(kExports));
            EXPECT_THAT(libraryReports(),
                        ::testing::ElementsAre("/etc/exports:2: the server's tools stop reading the table at this "
                                               "entry, and what follows may hold the share's entries; table left "
                                               "unchanged"));
        }
    }

    // exportfs takes the clients of the rejected entry's line before the one
    // it rejects; written again before that line, they would be read twice.
    const std::string own = "/volume1/a 10.0.0.1(rw)\n/volume1/b 10.0.0.2(rw) 10.0.0.3(rw,xprtsec=tls)\n"
                            "/volume1/c *(rw,no_root_squash,no_subtree_check)\n";
    writeFile(kExports, own);
    log()->take();
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kExports, "/volume1/photo", makeRuleExt("/volume1/photo", {{"10.9.9.9"}}).get()));
    EXPECT_EQ(own, readFile(kExports));
    EXPECT_THAT(libraryReports(), ::testing::ElementsAre("/etc/exports:2: the server's tools stop reading the table "
                                                         "at this entry, after clients of its own; table left "
                                                         "unchanged"));
}

// Behind a rejected entry, only a word that the server's tools could read
// as a path (the first of a line, quotes, escapes and continuations read as
// they read them) that names the share the library's way keeps a rewrite
// from going through; the share's name elsewhere does not.
TEST_F(WritePeers, AKeptTailIsRefusedOnlyForThePathsOfTheShare)
{
    const std::string head = "/volume1/a 10.0.0.1(rw,no_subtree_check)\n/volume1/photo 10.0.0.3(rw)\n"
                             "/volume1/b 10.0.0.2(rw,xprtsec=tls)\n";
    const struct {
        const char *name;
        std::string rest;
        bool refused;
    } cases[] = {
        {"a host named like the share", "/volume1/c photo(rw) PHOTO.lan(ro)\n", false},
        {"a longer path", "/volume1/photos 10.0.0.3(rw)\n/volume1/photo.old 10.0.0.3\n", false},
        {"the share's path as a value", "/volume1/c 10.0.0.4(rw,mp=/volume1/photo,refer=/volume1/photo@h)\n", false},
        {"the share's path as a host", "/volume1/c 10.0.0.4 /volume1/photo\n", false},
        {"a comment naming the share", "# /volume1/photo moved\n/volume1/c 10.0.0.4\n", false},
        {"the share's path ending a quoted host", "/volume1/c \"10.0.0.4\n/volume1/photo\" 10.0.0.3\n", false},
        {"another letter case and slashes", "/VOLUME1//Photo/ 10.0.0.3(rw)\n", true},
        {"dot components leading to it", "/volume1/c/../photo 10.0.0.3(rw)\n", true},
        {"blanks, quotes and an escape", "\t \"/volume1/ph\\157to\" 10.0.0.3(rw)\n", true},
        {"an escape made of a decoded backslash", "/volume1/\\134160hoto 10.0.0.3(rw)\n", true},

        {"a number sign after the path", "/volume1/photo#old 10.0.0.3(rw)\n", true},
        {"a line after a continuation", "/volume1/c 10.0.0.4 \\\n/volume1/photo 10.0.0.3\n", true},
        {"a NUL byte", std::string("/volume1/c 10.0.0.4\n/volume1/x") + '\0' + "y 10.0.0.3\n", true},
    };
    addShare("photo", "/volume1/photo");
    for (const char *dir : {"/volume1/a", "/volume1/b", "/volume1/c", "/volume1/photo"})
        makeDirectory(dir);
    auto rule = makeRuleExt("/volume1/photo", {{"10.9.9.9"}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string table = head + c.rest;
        writeFile(kExports, table);
        std::string messages;
        Etab before;
        exportfs(&messages, &before);
        log()->take();
        if (c.refused) {
            EXPECT_EQ(-1, VEKONFSRuleExtSet(kExports, "/volume1/photo", rule.get()));
            EXPECT_EQ(table, readFile(kExports));
            std::vector<std::string> reports;
            for (const LogLine &l : log()->take())
                if (l.unit == "nfs_internal_lib")
                    reports.push_back(l.text);
            EXPECT_THAT(reports, ::testing::ElementsAre("/etc/exports:3: the server's tools stop reading the table "
                                                        "at this entry, and what follows may hold the share's "
                                                        "entries; table left unchanged"));
            continue;
        }
        ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/photo", rule.get()));
        EXPECT_THAT(readFile(kExports), ::testing::EndsWith("\n/volume1/b 10.0.0.2(rw,xprtsec=tls)\n" + c.rest));
        Etab after;
        exportfs(&messages, &after);
        EXPECT_EQ(1u, after.count("/volume1/photo 10.9.9.9")) << readFile(kExports);
        std::erase_if(before, [](const auto &e) { return e.first.starts_with("/volume1/photo "); });
        std::erase_if(after, [](const auto &e) { return e.first.starts_with("/volume1/photo "); });
        EXPECT_EQ(before, after);
    }
}

// Memory and time of a rewrite do not depend on keeping the table: one pass, one record at a time.
TEST_F(WritePeers, AHundredThousandShareTable)
{
    const int shares = 100000;
    std::string table;
    // A line takes at most 113 bytes: 15 up to "share", 5 digits, a tab, 10 for the network and 82
    // for the options.
    table.reserve(static_cast<size_t>(shares) * 120);
    const std::string options = "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
    for (int i = 0; i < shares; ++i)
        table += "\n/volume1/share" + std::to_string(i) + "\t10.0.0.0/8" + options;
    writeFile(kVeko, table);

    auto rule = makeRuleExt("/volume1/share50000", {{"10.9.9.9"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/share50000", rule.get()));

    // The tab after the number completes the path, so only this share's line matches.
    const std::string old = "\n/volume1/share50000\t10.0.0.0/8" + options;
    std::string expected = table;
    // The old line goes from the middle of the table and the new one lands at its end; all other
    // bytes must stay.
    expected.erase(expected.find(old), old.size());
    expected += "\n/volume1/share50000\t10.9.9.9" + options;
    EXPECT_EQ(expected, readFile(kVeko));
}

} // namespace
