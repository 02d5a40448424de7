// Failed rewrites of one export table: each gives -1 with its message and
// error code, and leaves the table as it was, without a temporary file.
#include <errno.h>
#include <string.h>

#include <filesystem>
#include <map>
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

// Each of the three tables starts as this one entry, for path /volume1/a and client h. The text
// has no final newline, and the tests compare it byte for byte, so even a reformatted copy of the
// same entry counts as a change.
const std::string kOld = "\n/volume1/a\th(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";

// Every test starts from three equal tables, one known share and the real parser. Since
// expectUntouched compares with that start, a rewrite that is meant to succeed has to come after
// the last such check of its test, or the test has to put kOld back first.
class WriteFailures : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        for (const char *table : {kExports, kVeko, kMap})
            writeFile(table, kOld);
        addShare("a", "/volume1/a");
    }
    void TearDown() override
    {
        // Comes before the base class's teardown, so that an allocation failure still armed when a
        // test ends early cannot hit the cleanup.
        stopAllocFaults();
        SandboxTest::TearDown();
    }
    // The three tables hold what SetUp wrote, and no temporary file is left in /etc.
    void expectUntouched()
    {
        for (const char *table : {kExports, kVeko, kMap})
            EXPECT_EQ(kOld, readFile(table)) << table;
        // A temporary file is named after its table plus six characters, such as
        // /etc/exports_vekoAb12Cd, so it shares the prefix and would show up here as a fourth
        // name.
        EXPECT_THAT(filesStartingWith("/etc", "exports"), ::testing::UnorderedElementsAre("exports", "exports_veko", "exports_map"));
    }
};

// One refused call and what it must log. Null pointers in the table and target fields are handed
// to the library as they are.
struct BadArguments {
    const char *name;
    const char *table;
    const char *target;
    // Null also makes the call a removal, because VEKONFSRuleSetByPath then gets a null rule.
    const char *rulePath; // null: no rule
    // The exact messages expected, in order; an empty list means that the refusal must log
    // nothing.
    std::vector<std::string> lines;
};

TEST_F(WriteFailures, BadArgumentsAreRefused)
{
    // A missing or empty table name is refused silently, while all other rows log one line. That
    // line names the target even where the rule's path is at fault: rule path /etc with target
    // /volume1/a gives szTarget=/volume1/a. Removals go through the same target check as new
    // rules.
    const BadArguments cases[] = {
        {"no table", nullptr, "/volume1/a", "/volume1/a", {}},
        {"empty table", "", "/volume1/a", "/volume1/a", {}},
        {"no target", kVeko, nullptr, "/volume1/a", {"nfs_internal_lib Bad paramters: szTarget=(null)"}},
        {"target not a share path", kVeko, "/vol1/a", "/volume1/a", {"nfs_internal_lib Bad paramters: szTarget=/vol1/a"}},
        {"removal of no share path", kExports, "volume1/a", nullptr, {"nfs_internal_lib Bad paramters: szTarget=volume1/a"}},
        {"empty key of the map table", kMap, "", "/volume1/a", {"nfs_internal_lib Bad paramters: szTarget="}},
        {"target climbing out of the volume", kVeko, "/volume1/../etc", "/volume1/a",
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/../etc"}},
        {"removal climbing out of the volume", kVeko, "/volume1/a/..", nullptr,
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/a/.."}},
        {"target with a dot component", kMap, "/volume1/./a", "/volume1/a",
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/./a"}},
        {"rule path outside the volumes", kVeko, "/volume1/a", "/etc", {"nfs_internal_lib Bad paramters: szTarget=/volume1/a"}},
        {"rule path climbing out", kExports, "/volume1/a", "/volume1/..", {"nfs_internal_lib Bad paramters: szTarget=/volume1/a"}},
        {"rule path with a dot component", kVeko, "/volume1/a", "/volume1/./b",
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/a"}},
        {"map table, share path target, other rule path", kMap, "/volume1/a", "/tmp/a",
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/a"}},
    };
    for (const BadArguments &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the code left by the previous row would satisfy the lastError check even
        // if this call set none.
        clearError();
        auto rule = makeRuleExt(c.rulePath ? c.rulePath : "", {{"h"}});
        EXPECT_EQ(-1, VEKONFSRuleSetByPath(c.table, c.target, c.rulePath ? rule.get() : nullptr));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        EXPECT_EQ(c.lines, logged());
        expectUntouched();
    }
    // Names that merely hold dots are names.
    auto dotted = makeRuleExt("/volume1/a..b/.c/d.", {{"h"}});
    // Only whole components . and .. are refused above; a..b, .c and d. contain dots but are
    // ordinary names. This write changes the table, so it stands after the loop.
    EXPECT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/a..b/.c/d.", dotted.get()));
}

TEST_F(WriteFailures, ClientsThatWouldBreakTheLineAreRefused)
{
    // Each text would change how the line is read: blanks part clients, parentheses enclose
    // options, # starts a comment, quotes and backslashes escape, and a leading - marks default
    // options. The \x01 text is joined from two strings because a hex escape takes every hex digit
    // that follows, so "\x01b" would be the single byte 0x1b.
    const std::string texts[] = {
        "",        "a b",      "a\tb", "a\nb", "a\rb", std::string("a\x01") + "b", "a\x7f", "a(b", "a)b",
        "10.0.0.1(rw,no_root_squash)", "a#b", "a\"b", "a\\b", "-insecure",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE("client [" + text + "]");
        for (const char *table : {kExports, kVeko}) {
            clearError();
            // The valid client comes first, so this also shows that one bad client refuses the
            // whole rule and nothing of the good one is written.
            auto rule = makeRuleExt("/volume1/a", {{"good"}, {text}});
            EXPECT_EQ(-1, VEKONFSRuleExtSet(table, "/volume1/a", rule.get()));
            EXPECT_EQ(ERR_PARAM_INVALID, lastError());
            EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib Bad client specification [" + text + "] for /volume1/a"));
            expectUntouched();
        }
    }
}

TEST_F(WriteFailures, TheSameClientTwiceIsRefused)
{
    // exportfs keeps one of two entries of one client ("incompatible duplicated export entries").
    std::filesystem::create_directories("/volume1/a");
    const std::vector<std::vector<std::string>> twice = {
        {"10.0.0.0/8", "10.0.0.0/8"}, {"*.EXAMPLE.com", "h", "*.example.com"}, {"10.0.0.1", "10.0.0.01"},
        {"10.0.0.1", "10.1"}, {"fe80::1", "FE80:0::1"}, {"@Trusted", "@trusted"},
    };
    for (const std::vector<std::string> &clients : twice) {
        SCOPED_TRACE(clients.front() + " " + clients.back());
        std::vector<Client> list;
        for (const std::string &c : clients)
            list.push_back({c});
        clearError();
        EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", makeRuleExt("/volume1/a", list).get()));
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
        // The message quotes the first spelling, not the repeated one: *.EXAMPLE.com rather than
        // *.example.com.
        EXPECT_THAT(logged(),
                    ElementsAre("nfs_internal_lib Bad client specification [" + clients.front() + "] for /volume1/a"));
        expectUntouched();
        // Written by hand, exportfs takes them as one.
        std::string line = "/volume1/a";
        // Both entries get the same options, so the complaint from exportfs can only come from the
        // clients being equal.
        for (const std::string &c : clients)
            line += " " + c + "(rw,no_subtree_check)";
        writeFile(kExports, line + "\n");
        std::string messages;
        std::map<std::string, std::vector<std::string>> etab;
        exportfs(&messages, &etab);
        EXPECT_NE(messages.find("duplicated export entries"), std::string::npos) << messages;
        // The next round's expectUntouched needs the starting text back in this table.
        writeFile(kExports, kOld);
    }
    // Clients that exportfs tells apart are written, and it takes each.
    auto rule = makeRuleExt("/volume1/a", {{"10.0.0.0/8"}, {"10.0.0.0/255.0.0.0"}, {"10.0.0.1"}, {"10.0.0.10"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, "/volume1/a", rule.get()));
    std::string messages;
    std::map<std::string, std::vector<std::string>> etab;
    EXPECT_EQ(0, exportfs(&messages, &etab)) << messages;
    EXPECT_EQ(messages.find("duplicated"), std::string::npos) << messages;
    // One entry for each client written. The old client h is gone, because the new rule replaces
    // the line of the same path.
    EXPECT_EQ(4u, etab.size());
}

TEST_F(WriteFailures, ClientSpecificationsOfEveryKindAreWrittenAsTheyAre)
{
    // These hold punctuation and non-ASCII bytes that the check on client texts must let through.
    // They are read back and compared as a list, so order counts as well as spelling.
    const char *clients[] = {"*", "@trusted", "*.example.com", "host?[0-9]", "fe80::1/64", "10.0.0.0/255.0.0.0",
                             "gss/krb5", "h\xc3\xa4st"};
    std::vector<Client> list;
    for (const char *c : clients)
        list.push_back({c});
    auto rule = makeRuleExt("/volume1/a", list);
    ASSERT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    NFSRuleExt *read = nullptr;
    ASSERT_EQ(1, VEKONFSRuleExtGet(kVeko, "/volume1/a", &read));
    vekonfs::RuleExtPtr back(read);
    EXPECT_EQ(list, clientsOf(back.get()));
}

TEST_F(WriteFailures, ShareLookupFailures)
{
    // Too long for the library: the expected message below carries only 492 of the 600 characters.
    const std::string longName(600, 'n');
    addShare(longName, "/volume2/long");
    struct {
        const char *name, *path;
        std::string line;
    } cases[] = {
        {"no share holds the path", "/volume9/x",
         R"(nfs_internal_lib Failed to get share name from /volume9/x \[0x1400 share:[0-9]+\])"},
        {"the share's name does not fit", "/volume2/long",
         R"(nfs_internal_lib Failed to get share n{492} \[0x1400 share:[0-9]+\])"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = makeRuleExt(c.path, {{"h"}});
        EXPECT_EQ(-1, VEKONFSRuleExtSet(kExports, c.path, rule.get()));
        EXPECT_THAT(logged(), ElementsAre(MatchesRegex(c.line)));
        expectUntouched();
    }
    // Removing needs no lookup, and the other tables make none.
    auto rule = makeRuleExt("/volume9/x", {{"h"}});
    EXPECT_EQ(0, VEKONFSRuleExtSet(kVeko, "/volume9/x", rule.get()));
    // Succeeds although the table has no entry for this path, since the failed calls above left it
    // as it was.
    EXPECT_EQ(0, VEKONFSRuleRemove(kExports, "/volume9/x"));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(WriteFailures, TemporaryFileCannotBeCreated)
{
    // With six X the name would have 64 characters. The expected message shows only five, 63 in
    // all, and mkstemp rejects a template that does not end in six, hence "Invalid argument".
    const std::string longTable = "/etc/exports_" + std::string(45, 't'); // 58 characters: the six X do not fit
    struct {
        std::string table, line;
    } cases[] = {
        {longTable, "nfs_internal_lib failed to open " + longTable + "XXXXX, errno=Invalid argument"},
        {"/etc/missing/exports", "nfs_internal_lib failed to open /etc/missing/exports[A-Za-z0-9]{6}, errno=No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        auto rule = makeRuleExt("/volume1/a", {{"h"}});
        EXPECT_EQ(-1, VEKONFSRuleExtSet(c.table.c_str(), "/volume1/a", rule.get()));
        EXPECT_THAT(logged(), ElementsAre(MatchesRegex(c.line)));
        EXPECT_FALSE(exists(c.table));
        expectUntouched();
    }
    // 57 characters still fit.
    const std::string fits = longTable.substr(0, 57);
    auto rule = makeRuleExt("/volume1/a", {{"h"}});
    EXPECT_EQ(0, VEKONFSRuleExtSet(fits.c_str(), "/volume1/a", rule.get()));
    EXPECT_TRUE(exists(fits));
}

TEST_F(WriteFailures, TableThatCannotBeRead)
{
    auto rule = makeRuleExt("/volume1/a", {{"h"}});

    removeFile(kVeko);
    // A link to itself makes opening fail with an error other than "no such file". A table that
    // does not exist is simply created, so the two must not be confused.
    ASSERT_EQ(0, symlink(kVeko, kVeko));
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib /etc/exports_veko NOT found, errno=Too many levels of symbolic links"));
    EXPECT_THAT(filesStartingWith("/etc", "exports_veko"), ElementsAre("exports_veko"));

    // A directory opens, but reading it fails.
    removeFile(kVeko);
    writeFile(std::string(kVeko) + "/inner", "x");
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib failed to read /etc/exports_veko, errno=Is a directory"));
    EXPECT_EQ("x", readFile(std::string(kVeko) + "/inner"));
    EXPECT_THAT(filesStartingWith("/etc", "exports_veko"), ElementsAre("exports_veko"));
}

// The parser answers null at the end and on failure; a failure is not a shorter table.
TEST_F(WriteFailures, ParserReadFailure)
{
    useParser(kFakeParser);
    // The fake parser fails at the !fail line with error 5, which is EIO on Linux. If that were
    // taken for the end of the table, the rewrite would silently drop /volume1/c.
    const std::string table = "/volume1/b h 0 1025 1\n!fail 5\n/volume1/c h 0 1025 1\n";
    writeFile(kVeko, table);
    auto rule = makeRuleExt("/volume1/a", {{"h"}});
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib failed to read /etc/exports_veko, errno=Input/output error"));
    EXPECT_EQ(table, readFile(kVeko));
    // The parser library must be released on the failure path too.
    EXPECT_EQ(nullptr, dlHandler);
}

TEST_F(WriteFailures, ParserMissing)
{
    removeFile("/lib/libexportent.so");
    auto rule = makeRuleExt("/volume1/a", {{"h"}});
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_dl_open_func dlopen failed. error = \\(.*libexportent.so.*\\)\n?")));
    expectUntouched();
    EXPECT_EQ(nullptr, dlHandler);

    // A table that does not exist yet needs no parser.
    EXPECT_EQ(0, VEKONFSRuleExtSet("/etc/exports_new", "/volume1/a", rule.get()));
    removeFile("/etc/exports_new");
}

TEST_F(WriteFailures, RenameFailure)
{
    // A table that is a mount point cannot be replaced by a rename.
    writeFile("/tmp/mounted", kOld);
    // Reading the table and creating the temporary file in /etc still work, so the call gets as
    // far as its last step before it fails.
    ASSERT_EQ(0, run("mount --bind /tmp/mounted /etc/exports_veko"));
    auto rule = makeRuleExt("/volume1/a", {{"n"}});
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_internal_lib failed to rename /etc/exports_veko[A-Za-z0-9]{6} to "
                                                   "/etc/exports_veko, errno=Device or resource busy")));
    // Must run before the umount: until then /etc/exports_veko shows the mounted file, which is
    // the one the rewrite tried to replace.
    expectUntouched();
    run("umount /etc/exports_veko");
}

TEST_F(WriteFailures, ClientTextCannotBeCopied)
{
    // The rule has two clients, so the failure hits the copy of the first, and then that of the
    // second when one copy already exists.
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        clearError();
        auto rule = makeRuleExt("/volume1/a", {{"n1"}, {"n2"}});
        // Armed only after the rule is built, so that the count covers the library's own
        // allocations, and stopped before the checks, which allocate too.
        failLibraryMalloc(failing);
        EXPECT_EQ(-1, VEKONFSRuleExtSet(kVeko, "/volume1/a", rule.get()));
        stopAllocFaults();
        EXPECT_EQ(ERR_NO_MEMORY, lastError());
        EXPECT_THAT(logged(), ElementsAre("nfs_internal_lib Failed to allocate memory for: errno=Cannot allocate memory"));
        expectUntouched();
    }
}

TEST_F(WriteFailures, BasicRuleConversionFailure)
{
    auto rule = makeRule("/volume1/a", {{"n1"}});
    failLibraryMalloc(1);
    EXPECT_EQ(-1, VEKONFSRuleSet(kVeko, "/volume1/a", rule.get()));
    stopAllocFaults();
    EXPECT_EQ(ERR_NO_MEMORY, lastError());
    // Both the conversion and its caller log a line. No message from nfs_internal_lib follows, as
    // the failure ends the call before the table is rewritten.
    EXPECT_THAT(logged(), ElementsAre("nfs_extend_option_map Failed to allocate memory for: errno=Cannot allocate memory",
                                      "nfs_rule_set VEKONFSMapRuleToExtRule faild"));
    expectUntouched();
}

// A full disk: the temporary file is removed and the table stays.
TEST_F(WriteFailures, WriteFailure)
{
    // Each size holds the table once but not a second copy beside it. An entry takes about 110
    // bytes: 300 of them make some 33 KB, twice which exceeds 64k, and 9000 make about 1 MB, twice
    // which exceeds 1600k.
    struct {
        const char *name;
        const char *size;
        int entries;
    } cases[] = {
        {"the last flush fails", "64k", 300},
        {"writing fails while copying", "1600k", 9000},
    };
    ASSERT_EQ(0, run("mkdir -p /mnt/full"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, run(std::string("mount -t tmpfs -o size=") + c.size + " full /mnt/full"));
        std::string table;
        for (int i = 0; i < c.entries; ++i)
            table += "\n/volume1/share" + std::to_string(i) +
                     "\t10.0.0.0/8(rw,sync,no_wdelay,no_root_squash,insecure_locks,sec=sys,anonuid=1025,anongid=100)";
        writeFile("/mnt/full/exports", table);
        auto rule = makeRuleExt("/volume1/a", {{"h"}});
        EXPECT_EQ(-1, VEKONFSRuleExtSet("/mnt/full/exports", "/volume1/a", rule.get()));
        EXPECT_THAT(logged(), ElementsAre(MatchesRegex(
                                  "nfs_internal_lib failed to write /mnt/full/exports[A-Za-z0-9]{6}, errno=No space left on device")));
        EXPECT_EQ(table, readFile("/mnt/full/exports"));
        // The empty prefix lists the whole directory, so a leftover of any name would be seen.
        EXPECT_THAT(filesStartingWith("/mnt/full", ""), ElementsAre("exports"));
        // The next case mounts a file system of its own size at the same place.
        ASSERT_EQ(0, run("umount /mnt/full"));
    }
}

} // namespace
