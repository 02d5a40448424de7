// The layout the library writes into an export table, and how a rewrite
// carries over the other entries of the table.
#include <string>
#include <vector>

#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A client as the library writes it for the basic defaults (rw, no squash, sync, sys).
std::string plain(const std::string &host)
{
    // Has to agree with the "defaults" row of EveryFieldOfANewClient; the rewrite tests use it for
    // entries both before and after a rewrite.
    return host + "(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
}

// Adds no tables and no shares: each test writes the table it needs or starts without one, and a
// test that sets a rule in /etc/exports has to add the share first. The real parser is the
// default, which CopiedRecordsOfAnyShape replaces with one that takes records field by field.
class WriteLayout : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
    }
};

TEST_F(WriteLayout, WorkedExampleOnANewTable)
{
    Client lan{"10.0.0.0/8"};
    // After the name come writable, squash and sync, so this client is read-only and async, with
    // all users squashed to 1024.
    Client host{"10.1.2.3", 0, NFS_SQUASH_ALL_1024, 0};
    host.insecure = 1;
    // A new Client has sys set. Left on, it would be written as sec=sys:krb5:krb5p.
    host.sys = 0;
    host.krb5 = 1;
    host.krb5p = 1;
    auto rule = makeRuleExt("/volume1/photo", {lan, host});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/photo", rule.get()));
    // An entry begins with its newline and the file ends without one. A tab stands before each
    // client, and the clients keep the order they have in the rule.
    EXPECT_EQ("\n/volume1/photo"
              "\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"
              "\t10.1.2.3(ro,async,no_wdelay,insecure,all_squash,insecure_locks,sec=krb5:krb5p,anonuid=1024,anongid=100)",
              readFile(kVeko));
    EXPECT_THAT(logged(), IsEmpty());
    EXPECT_THAT(filesStartingWith("/etc", "exports_veko"), ElementsAre("exports_veko"));
}

struct ClientCase {
    const char *name;
    Client client;
    const char *written;
};

// Starts from the default client, so a row shows just the field it changes. The parameter is a
// plain function pointer, which a lambda converts to only if it captures nothing.
Client with(void (*change)(Client &))
{
    Client c{"h"};
    change(c);
    return c;
}

TEST_F(WriteLayout, EveryFieldOfANewClient)
{
    // The fields differ in what counts as set. For writable, sync and the flavours any value other
    // than 0 does, so sync = 7 gives sync and krb5i = -1 gives krb5i; insecure and crossmnt need
    // exactly 1, and 2 writes nothing. The squash value decides two words at once, the squash word
    // and anonuid, and without squashing anonuid is 1025. The order of the words is fixed and does
    // not follow the fields set.
    const ClientCase cases[] = {
        {"defaults", with([](Client &) {}), "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"read-only", with([](Client &c) { c.writable = 0; }),
         "h(ro,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"writable other than 0", with([](Client &c) { c.writable = 2; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"root squash 1024", with([](Client &c) { c.squash = NFS_SQUASH_ROOT_1024; }),
         "h(rw,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1024,anongid=100)"},
        {"root squash 1025", with([](Client &c) { c.squash = NFS_SQUASH_ROOT_1025; }),
         "h(rw,sync,no_wdelay,root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"all squash 1024", with([](Client &c) { c.squash = NFS_SQUASH_ALL_1024; }),
         "h(rw,sync,no_wdelay,all_squash,insecure_locks,sec=sys,anonuid=1024,anongid=100)"},
        {"all squash 1025", with([](Client &c) { c.squash = NFS_SQUASH_ALL_1025; }),
         "h(rw,sync,no_wdelay,all_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"async", with([](Client &c) { c.sync = 0; }),
         "h(rw,async,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"sync other than 0 and 1", with([](Client &c) { c.sync = 7; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"insecure, cross-mounted, root squash", with([](Client &c) { c.insecure = 1, c.crossmnt = 1, c.squash = 1; }),
         "h(rw,sync,no_wdelay,crossmnt,insecure,root_squash,insecure_locks,sec=sys,anonuid=1024,anongid=100)"},
        {"insecure and crossmnt only when 1", with([](Client &c) { c.insecure = 2, c.crossmnt = 2; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)"},
        {"all flavours in table order", with([](Client &c) { c.krb5p = 1, c.krb5i = 1, c.krb5 = 1; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys:krb5:krb5i:krb5p,anonuid=1025,anongid=100)"},
        {"any non-zero flavour field", with([](Client &c) { c.sys = 2, c.krb5i = -1, c.krb5p = 7; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys:krb5i:krb5p,anonuid=1025,anongid=100)"},
        {"no flavour", with([](Client &c) { c.sys = 0; }),
         "h(rw,sync,no_wdelay,no_root_squash,insecure_locks,anonuid=1025,anongid=100)"},
    };
    for (const ClientCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Without a table there is nothing to carry over, so the file holds the new entry and
        // nothing else.
        removeFile(kVeko);
        auto rule = makeRuleExt("/volume1/s", {c.client});
        ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/s", rule.get()));
        EXPECT_EQ(std::string("\n/volume1/s\t") + c.written, readFile(kVeko));
    }
}

TEST_F(WriteLayout, OnlyExportsForcesAReadOnlyShareToReadOnly)
{
    // The last argument marks the share read-only. Both clients below ask for rw by default, so an
    // "ro" in the result can come from nowhere but the share.
    addShare("photo", "/volume1/photo", true);
    addShare("music", "/volume1/music", false);
    struct {
        const char *table, *share;
        const char *mode;
    } cases[] = {
        {"/etc/exports", "/volume1/photo", "ro"},
        {"/etc/exports", "/volume1/music", "rw"},
        {"/etc/exports_veko", "/volume1/photo", "rw"},
        {"/etc/exports_map", "/volume1/photo", "rw"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.table) + " " + c.share);
        removeFile(c.table);
        // Two clients, because the share's mode has to reach every client of the rule and not just
        // the first.
        auto rule = makeRuleExt(c.share, {{"a"}, {"b"}});
        ASSERT_EQ(0, VEKONFSRuleExtSet(c.table, c.share, rule.get()));
        const std::string tail = ",sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
        EXPECT_EQ(std::string("\n") + c.share + "\ta(" + c.mode + tail + "\tb(" + c.mode + tail, readFile(c.table));
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WriteLayout, PathBytesAreEscapedAndCopiedBack)
{
    const std::string path = "/volume1/a b\tc\"d#e\\f\x7fg\x01h\xc3\xa4/\xe6\x97\xa5";
    // A blank, a control byte, a double quote, # and a backslash become a backslash and three
    // octal digits: # is 0x23, that is 35, written \043. Bytes above 0x7f stay as they are, so
    // UTF-8 names remain readable.
    const std::string escaped = "/volume1/a\\040b\\011c\\042d\\043e\\134f\\177g\\001h\xc3\xa4/\xe6\x97\xa5";
    auto rule = makeRuleExt(path, {{"h"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, path.c_str(), rule.get()));
    EXPECT_EQ("\n" + escaped + "\t" + plain("h"), readFile(kVeko));

    // Another share's rewrite reads the entry through the parser and prints the same bytes.
    auto other = makeRuleExt("/volume1/z", {{"z"}});
    // If the path were printed as the parser returns it, the blank would end it early; if the
    // escaped text were escaped again, each backslash would turn into \134. The same bytes as
    // before rule out both.
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/z", other.get()));
    EXPECT_EQ("\n" + escaped + "\t" + plain("h") + "\n/volume1/z\t" + plain("z"), readFile(kVeko));
    const std::vector<Record> records = parseTable(kVeko);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(path, records[0].path);
}

// Entries are given without their leading newline, which tableOf() adds, so an empty list stands
// for an empty file.
struct RewriteCase {
    const char *name;
    std::vector<std::string> before;
    const char *target;
    std::vector<std::string> ruleClients; // empty: no rule at all
    std::vector<std::string> after;
};

TEST_F(WriteLayout, RewritesKeepEveryOtherEntryInPlace)
{
    const std::string a = "/volume1/a", b = "/volume1/b", t = "/volume1/t";
    // Paths are compared by folded letters and not byte by byte. The three bytes \xe2\x84\xaa are
    // the Kelvin sign, which folds to k, so that target removes /volume1/k although the lengths
    // differ, and leaves /volume1/kk. When t is dropped from between two lines of a, these become
    // neighbours but must not be joined: the dropped entry still counts as the one before the
    // second line.
    const RewriteCase cases[] = {
        {"removing the only entry leaves an empty table", {t + "\t" + plain("h1")}, "/volume1/t", {}, {}},
        {"the replaced entry moves to the end, the others keep their order",
         {a + "\t" + plain("h1") + "\t" + plain("h2"), t + "\t" + plain("h3"), b + "\t" + plain("h4")},
         "/volume1/t",
         {"n1", "n2"},
         {a + "\t" + plain("h1") + "\t" + plain("h2"), b + "\t" + plain("h4"), t + "\t" + plain("n1") + "\t" + plain("n2")}},
        {"letter case is ignored, a sub-directory is another share",
         {"/volume1/Photo\t" + plain("h1"), "/volume1/photo/sub\t" + plain("h2"), "/volume1/PHOTO\t" + plain("h3")},
         "/volume1/photo",
         {"n"},
         {"/volume1/photo/sub\t" + plain("h2"), "/volume1/photo\t" + plain("n")}},
        {"letter case beyond ASCII", {"/volume1/\xc3\x84pfel\t" + plain("h1")}, "/volume1/\xc3\xa4pfel", {}, {}},
        {"a sign that folds to an ASCII letter", {"/volume1/k\t" + plain("h1"), "/volume1/kk\t" + plain("h2")},
         "/volume1/\xe2\x84\xaa", {}, {"/volume1/kk\t" + plain("h2")}},
        {"lines of one path apart stay apart, even with the dropped entry between them",
         {a + "\t" + plain("h1"), t + "\t" + plain("h2"), a + "\t" + plain("h3"), b + "\t" + plain("h4"),
          a + "\t" + plain("h5")},
         "/volume1/t",
         {},
         {a + "\t" + plain("h1"), a + "\t" + plain("h3"), b + "\t" + plain("h4"), a + "\t" + plain("h5")}},
        {"every line and every client of the target go",
         {t + "\t" + plain("h1") + "\t" + plain("h1"), a + "\t" + plain("h2"), t + "\t" + plain("h3")},
         "/volume1/t",
         {},
         {a + "\t" + plain("h2")}},
        {"a target without entries is appended", {a + "\t" + plain("h1")}, "/volume1/t", {"n"},
         {a + "\t" + plain("h1"), t + "\t" + plain("n")}},
    };
    for (const RewriteCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kVeko, tableOf(c.before));
        std::vector<Client> clients;
        for (const std::string &host : c.ruleClients)
            clients.push_back({host});
        auto rule = makeRuleExt(c.target, clients);
        // No clients in the row means a null rule here; a rule that exists but has no clients is
        // tested on its own below.
        ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, c.target, c.ruleClients.empty() ? nullptr : rule.get()));
        EXPECT_EQ(tableOf(c.after), readFile(kVeko));
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WriteLayout, ARuleWithoutClientsRemovesTheShare)
{
    writeFile(kVeko, tableOf({"/volume1/a\t" + plain("h1"), "/volume1/t\t" + plain("h2")}));
    auto rule = makeRuleExt("/volume1/t", {});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/t", rule.get()));
    EXPECT_EQ(tableOf({"/volume1/a\t" + plain("h1")}), readFile(kVeko));
    NFSRuleExt *read = nullptr;
    // 0 is the answer for a share without entries, and it is not an error.
    EXPECT_EQ(0, VEKONFSRuleExtGet(kVeko, "/volume1/t", &read));

    // On a table that does not exist it creates an empty one.
    removeFile(kVeko);
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/t", rule.get()));
    EXPECT_EQ("", readFile(kVeko));
}

TEST_F(WriteLayout, TheMapTableTakesTheRulesPathOrTheKey)
{
    auto rule = makeRuleExt("/volume1/new", {{"h"}});
    // The target is a share path, so it only chooses which entry to replace, and the new entry
    // gets the rule's path.
    ASSERT_EQ(0, VEKONFSRuleExtSet("/etc/exports_map", "/volume1/old", rule.get()));
    EXPECT_EQ("\n/volume1/new\t" + plain("h"), readFile("/etc/exports_map"));

    ASSERT_EQ(0, VEKONFSRuleExtSet("/etc/exports_map", "5F3A-77C1", rule.get()));
    // The key differs from the line before in letter case alone, so it replaces that entry and the
    // new spelling is kept. The entry of /volume1/new stays although the rule carries that path,
    // because the target decides what is replaced.
    ASSERT_EQ(0, VEKONFSRuleExtSet("/etc/exports_map", "5f3a-77c1", rule.get()));
    EXPECT_EQ("\n/volume1/new\t" + plain("h") + "\n5f3a-77c1\t" + plain("h"), readFile("/etc/exports_map"));
}

TEST_F(WriteLayout, PathsLongerThanTheRememberedOneStartALinePerClient)
{
    // "/volume1/" has 9 characters, so the paths are 600 and 507 characters long. A client joins
    // the current line when its path equals the one remembered from the client before. A path too
    // long to be remembered whole does not match, so each of its clients starts a line, which
    // means the same to the parser. 507 characters still match.
    const std::string longPath = "/volume1/" + std::string(600 - 9, 'l');
    const std::string fits = "/volume1/" + std::string(507 - 9, 'f');
    writeFile(kVeko, tableOf({longPath + "\t" + plain("h1") + "\t" + plain("h2"),
                              fits + "\t" + plain("h3") + "\t" + plain("h4")}));
    // No entry has this path, yet the call succeeds and writes the table anew, which is all this
    // test needs.
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ(tableOf({longPath + "\t" + plain("h1"), longPath + "\t" + plain("h2"),
                       fits + "\t" + plain("h3") + "\t" + plain("h4")}),
              readFile(kVeko));
}

// CopiedRecordsOfAnyShape uses the same struct, but there the line holds tab-separated fields for
// the record parser instead of a client as in an export table.
struct CopyCase {
    const char *name;
    const char *line;    // a hand-written client of /volume1/a
    const char *written; // as the library prints it again
};

// Entries of other shares are printed from the parser's record: every
// option the parser kept is written again, and reads back the same.
TEST_F(WriteLayout, CopiedEntriesKeepEveryOption)
{
    const CopyCase cases[] = {
        {"parser defaults", "h", "h(ro,sync,wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)"},
        {"bare mountpoint", "h(rw,mountpoint)", "h(rw,sync,wdelay,root_squash,mountpoint,sec=sys,anonuid=65534,anongid=65534)"},
        {"mountpoint with a path", "h(mp=/volume1)",
         "h(ro,sync,wdelay,root_squash,mountpoint=/volume1,sec=sys,anonuid=65534,anongid=65534)"},
        // The UUID goes first: its leading digits would be taken for the numeric id.
        {"numeric fsid and uuid", "h(fsid=0123456789abcdef0123456789abcdef,fsid=5)",
         "h(ro,sync,wdelay,root_squash,fsid=0123456789abcdef0123456789abcdef,fsid=5,sec=sys,anonuid=65534,anongid=65534)"},
        {"a root squash kept off beside all squash", "h(no_root_squash,all_squash)",
         "h(ro,sync,wdelay,all_squash,no_root_squash,sec=sys,anonuid=65534,anongid=65534)"},
        {"exports to every host that a line leaves implied", "-rw",
         "-rw,sync,wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534"},
        {"squash id ranges", "h(squash_uids=0-99,squash_uids=500,squash_gids=7-8)",
         "h(ro,sync,wdelay,root_squash,sec=sys,squash_uids=0-99,squash_uids=500,squash_gids=7-8,anonuid=65534,"
         "anongid=65534)"},
        {"write gathering off", "h(no_wdelay,async)",
         "h(ro,async,no_wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)"},
        {"bits the new entries never carry", "h(nordirplus,security_label,pnfs)",
         "h(ro,sync,wdelay,root_squash,nordirplus,security_label,pnfs,sec=sys,anonuid=65534,anongid=65534)"},
        {"values holding blanks are quoted", "h(\"mp=/m n\",\"refer=/a b@h\")",
         "h(ro,sync,wdelay,root_squash,mountpoint=\"/m n\",refer=\"/a b@h\",sec=sys,anonuid=65534,anongid=65534)"},
        {"a flavour named again keeps its access", "h(sec=krb5,ro,sec=sys,rw,sec=krb5,no_subtree_check)",
         "h(rw,sync,wdelay,root_squash,sec=krb5,ro,sec=sys,rw,anonuid=65534,anongid=65534)"},
        {"numbers in other bases", "h(fsid=010,anonuid=+5,anongid=-0)",
         "h(ro,sync,wdelay,root_squash,fsid=8,sec=sys,anonuid=5,anongid=0)"},
        {"flag words in their order", "h(no_acl,insecure_locks,subtree_check,all_squash,insecure,crossmnt,nohide,async,rw)",
         "h(rw,async,wdelay,nohide,crossmnt,insecure,all_squash,subtree_check,insecure_locks,no_acl,sec=sys,anonuid=65534,anongid=65534)"},
        {"no_acl", "h(no_acl,no_root_squash,anonuid=-2,anongid=0)",
         "h(ro,sync,wdelay,no_root_squash,no_acl,sec=sys,anonuid=-2,anongid=0)"},
        {"referral", "h(refer=/a@srv1+srv2)", "h(ro,sync,wdelay,root_squash,refer=/a@srv1+srv2,sec=sys,anonuid=65534,anongid=65534)"},
        {"replicas", "h(replicas=/a@srv1:/b@srv2)",
         "h(ro,sync,wdelay,root_squash,replicas=/a@srv1:/b@srv2,sec=sys,anonuid=65534,anongid=65534)"},
        {"flavours agreeing with the entry", "h(rw,sec=krb5p:sys)",
         "h(rw,sync,wdelay,root_squash,sec=krb5p:sys,anonuid=65534,anongid=65534)"},
        {"access per flavour", "h(sec=krb5p,rw,sec=sys,ro)",
         "h(ro,sync,wdelay,root_squash,sec=krb5p,rw,sec=sys,ro,anonuid=65534,anongid=65534)"},
        {"squashing per flavour", "h(rw,sec=krb5:krb5i,no_root_squash,sec=sys,root_squash,all_squash)",
         "h(rw,sync,wdelay,all_squash,sec=krb5:krb5i,no_root_squash,no_all_squash,sec=sys,root_squash,all_squash,"
         "anonuid=65534,anongid=65534)"},
        {"ports per flavour", "h(sec=sys,insecure,sec=krb5,secure)",
         "h(ro,sync,wdelay,root_squash,sec=sys,insecure,sec=krb5,secure,anonuid=65534,anongid=65534)"},
        {"a later group differing from an earlier one", "h(rw,sec=sys,ro,sec=krb5,sec=krb5p,rw)",
         "h(rw,sync,wdelay,root_squash,sec=sys:krb5,ro,sec=krb5p,rw,anonuid=65534,anongid=65534)"},
        // The last group would leave the entry writable: a flavour sharing
        // the entry's access is named again to set it back.
        {"last group differing from the entry", "-sec=sys:krb5,rw h(sec=sys,ro)",
         "h(ro,sync,wdelay,root_squash,sec=sys,sec=krb5,rw,sec=sys,ro,anonuid=65534,anongid=65534)"},
        // In a client's option list the server's tools take the first ')'
        // for its end, escaped or not: such texts stay in a default word.
        {"a location holding a ')'", "-refer=/a@h)x h",
         "-refer=/a@h)x,\th(ro,sync,wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)"},
        {"a mount point holding an escaped ')'", "-mp=/m\\051n,replicas=/b@)) h",
         "-mountpoint=/m)n,replicas=/b@)),\th(ro,sync,wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)"},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kVeko, std::string("/volume1/a ") + c.line + "\n/volume1/t h\n");
        std::vector<Record> before = parseTable(kVeko);
        ASSERT_EQ(2u, before.size());
        before.pop_back();
        ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
        EXPECT_EQ(std::string("\n/volume1/a\t") + c.written, readFile(kVeko));
        EXPECT_EQ(before, parseTable(kVeko));
    }
    EXPECT_THAT(logged(), IsEmpty());
}

// Where each flavour's access differs from the entry's own, no option list
// gives both: the client gets a line of its own, whose default word sets up
// the flavours.
TEST_F(WriteLayout, EntryDifferingFromEveryFlavourGetsALineOfItsOwn)
{
    writeFile(kVeko, "/volume1/a 10.0.0.1 -sec=sys:krb5,rw h(ro) 10.0.0.2\n/volume1/t h\n");
    std::vector<Record> before = parseTable(kVeko);
    before.pop_back();
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ("\n/volume1/a\t10.0.0.1(ro,sync,wdelay,root_squash,sec=sys,anonuid=65534,anongid=65534)"
              "\n/volume1/a\t-ro,sync,wdelay,root_squash,sec=sys:krb5,rw,\th(ro,sync,wdelay,root_squash,ro,secure,root_squash,"
              "no_all_squash,"
              "anonuid=65534,anongid=65534)"
              "\n/volume1/a\t10.0.0.2(rw,sync,wdelay,root_squash,sec=sys:krb5,anonuid=65534,anongid=65534)",
              readFile(kVeko));
    EXPECT_EQ(before, parseTable(kVeko));
}

// An export to every host that its line leaves implied is written as a
// default word, which cannot set up flavours apart from it: refused.
TEST_F(WriteLayout, ImpliedEntryDifferingFromEveryFlavourIsRefused)
{
    // No client follows -ro, so the line implies an export to every host, read-only itself while
    // its sys flavour is writable. The call only asks to remove /volume1/t, but it would have to
    // print this entry again, so the whole rewrite is refused and /volume1/t stays too.
    const std::string table = "/volume1/a -sec=sys,rw 10.0.0.1 -ro\n/volume1/t h\n";
    writeFile(kVeko, table);
    EXPECT_EQ(-1, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ(table, readFile(kVeko));
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib /etc/exports_veko: the client's own settings apart from its "
                                      "flavours' of /volume1/a for * cannot be kept; table left unchanged"));
    EXPECT_THAT(filesStartingWith("/etc", "exports_veko"), ElementsAre("exports_veko"));
}

// Each bit may agree with another flavour: one is named again per bit.
TEST_F(WriteLayout, EntrySharingEachBitWithSomeFlavour)
{
    // The entry ends up read-only and insecure. Its ro agrees with krb5 and its insecure with sys,
    // so no single flavour could come last and leave both right. In the result krb5 ends with
    // ro,secure; sys is then named again with insecure, which sets that bit back, while the ro
    // stays and sys keeps its rw.
    writeFile(kVeko, "/volume1/a h(sec=sys,rw,sec=krb5,ro,sec=sys,insecure)\n/volume1/t h\n");
    const std::vector<Record> before = parseTable(kVeko);
    ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
    EXPECT_EQ("\n/volume1/a\th(ro,sync,wdelay,insecure,root_squash,sec=sys,rw,sec=krb5,ro,secure,sec=sys,insecure,"
              "anonuid=65534,anongid=65534)",
              readFile(kVeko));
    // The second record is that of /volume1/t, which is gone from the table.
    EXPECT_EQ(std::vector<Record>(before.begin(), before.begin() + 1), parseTable(kVeko));
}

// Records that only a hand-made parser gives.
TEST_F(WriteLayout, CopiedRecordsOfAnyShape)
{
    useParser(kRecordParser);
    // Ids are read in pairs as ranges, and a pair of equal ids prints as one: 0,99,500,500 gives
    // 0-99 and 500. The id count limits the reading, so gidcount=2 takes 1-2 and leaves 3,4 alone,
    // and with three ids the last stands by itself instead of reading past the end. A flavour's
    // last part is its own flags; bits that have no word per flavour do not keep two flavours from
    // sharing a group.
    const CopyCase cases[] = {
        {"unknown location method", "flags=0x400\tanonuid=1\tanongid=2\tfsloc=3\tfslocdata=x",
         "h(rw,sync,no_wdelay,no_root_squash,anonuid=1,anongid=2)"},
        {"gid ranges up to their own count", "flags=0x400\tuids=0,99,500,500\tgids=1,2,3,4\tgidcount=2",
         "h(rw,sync,no_wdelay,no_root_squash,squash_uids=0-99,squash_uids=500,squash_gids=1-2,anonuid=0,anongid=0)"},
        {"empty id lists", "flags=0x400\tuids=\tuidcount=0\tgids=1,2\tgidcount=-2",
         "h(rw,sync,no_wdelay,no_root_squash,squash_uids=squash_gids=anonuid=0,anongid=0)"},
        {"an odd id count reads no further", "flags=0x400\tuids=1,2,3",
         "h(rw,sync,no_wdelay,no_root_squash,squash_uids=1-2,squash_uids=3,anonuid=0,anongid=0)"},
        {"empty mountpoint", "flags=0x400\tmp=", "h(rw,sync,no_wdelay,no_root_squash,mountpoint,anonuid=0,anongid=0)"},
        {"all squash wins over root squash", "flags=0x40c", "h(rw,sync,no_wdelay,all_squash,anonuid=0,anongid=0)"},
        {"the last flavour differing from the entry", "flags=0x400\tsec=sys/1/0x400;krb5/390003/0x401",
         "h(rw,sync,no_wdelay,no_root_squash,sec=sys,sec=krb5,ro,sec=sys,rw,anonuid=0,anongid=0)"},
        {"other bits do not split flavours", "flags=0x400\tsec=sys/1/0x10;krb5/390003/0x2400",
         "h(rw,sync,no_wdelay,no_root_squash,sec=sys:krb5,anonuid=0,anongid=0)"},
    };
    for (const CopyCase &c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(kVeko, std::string("path=/volume1/a\thost=h\t") + c.line + "\n");
        ASSERT_EQ(0, VEKONFSRuleRemove(kVeko, "/volume1/t"));
        EXPECT_EQ(std::string("\n/volume1/a\t") + c.written, readFile(kVeko));
    }
    // Checked once for the whole loop: the unknown location method is left out of the entry with a
    // message, and the other records are printed without one.
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib unknown fsloc method for h:/volume1/a"));
}

} // namespace
