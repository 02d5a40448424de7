// Kerberos support test, keytab validation, listing and principal.
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "kerberos_test.h"
#include "vekonfs.h"

using ktest::FakeKlist;
using ktest::Key;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Drives the VEKONFS calls against files in a sandbox and compares return values, the last error
// and the log lines. Keytab tests get klist's output in one of three ways: from the real program
// reading a keytab built by makeKeytab, from a FakeKlist that prints a chosen text, or not at all
// when ReplacedProgram keeps klist from starting. The fakes work through scope, so each must exist
// before the call under test. Return values separate a klist that could not run from one that ran
// and listed nothing.
const std::vector<Key> kMixedKeys = {
    {2, "nfs/host.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"},
    {2, "nfs/host.example.com@EXAMPLE.COM", "aes128-cts-hmac-sha1-96"},
    {7, "host/other.example.org@OTHER.ORG", "camellia256-cts-cmac"},
    {3, "nfs/host.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha384-192"},
};

class KeytabInspection : public vtest::SandboxTest {
protected:
    // Fetches the list, turns it into comparable keys and frees it, so callers own nothing. The
    // status check is an EXPECT because ASSERT macros cannot be used in a function that returns a
    // value; after a mismatch the helper carries on with whatever head holds.
    std::vector<Key> list(const char *path, int expected = 0)
    {
        NFSKeytabEntry *head = nullptr;
        EXPECT_EQ(VEKONFSKeytabInfoGet(path, &head), expected);
        // Must come before the free: the entries are read here for the last time.
        std::vector<Key> keys = ktest::keysOf(head);
        VEKONFSKeytabInfoFree(head);
        return keys;
    }
};

// ---- Support test -------------------------------------------------------

struct SupportCase {
    // Release string the fake kernel reports, suffix included, as in "6.1.0-18-amd64".
    const char *release;
    const char *info; // content of /etc.defaults/vekoinfo.conf, null for no file
    int expected;
    // Exact log lines, in order; an empty vector demands silence.
    std::vector<std::string> log;
};

class SupportKerberos : public vtest::SandboxTest, public ::testing::WithParamInterface<SupportCase> {};

// Sets up kernel and file first, since the call reads both. With a null info no file is written,
// which differs from a file lacking the key: only the former is logged.
TEST_P(SupportKerberos, AnswersFromKernelAndFeatureFlag)
{
    const SupportCase &c = GetParam();
    ktest::KernelRelease kernel(c.release);
    if (c.info)
        vtest::writeFile("/etc.defaults/vekoinfo.conf", c.info);
    EXPECT_EQ(VEKONFSSupportKerberos(), c.expected);
    EXPECT_EQ(logged(), c.log);
}

const std::string kKeyReadFailed =
    "nfs_is_kerberos_support Failed to get key supportNFSKerberos from /etc.defaults/vekoinfo.conf";

// The rows pin the limit at 3.2.30: 3.2.29 is refused and 3.2.30 accepted. 3.1.99 is refused even
// with the flag set to yes, so a high last number does not make up for a lower middle one. From
// there on the flag decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportKerberos,
    ::testing::Values(
        // An old kernel is answered without reading the file: a missing one is not reported.
        SupportCase{"3.2.29", nullptr, 0, {}}, SupportCase{"3.1.99", "supportNFSKerberos=yes\n", 0, {}},
        SupportCase{"3.2.30", "supportNFSKerberos=yes\n", 1, {}},
        SupportCase{"6.1.0-18-amd64", "supportNFSKerberos=yes\n", 1, {}},
        SupportCase{"6.1.0", "supportNFSKerberos=no\n", 0, {}},
        // An absent key is no error; the feature flag then says no.
        SupportCase{"6.1.0", "supportNFSv4=yes\n", 0, {}},
        SupportCase{"6.1.0", nullptr, 0, {kKeyReadFailed}}));

// ---- Validation -----------------------------------------------------------

TEST_F(KeytabInspection, ValidateAcceptsOnlyListableKeytabs)
{
    ktest::makeKeytab("/tmp/good.keytab", kMixedKeys);
    vtest::writeFile("/tmp/garbage.keytab", "not a keytab\n");

    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/good.keytab"), 0);
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/garbage.keytab"), -1);
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/missing.keytab"), -1);
    // Rejecting a garbage or missing file is an ordinary answer, so nothing is logged.
    EXPECT_THAT(logged(), IsEmpty());

    EXPECT_EQ(VEKONFSKeytabValidate(nullptr), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
}

TEST_F(KeytabInspection, ValidateCountsEveryFailingExitStatus)
{
    // The output is a well-formed header but the exit status is 1, so a result of -1 can come only
    // from the status.
    FakeKlist klist(ktest::klistHeader("/tmp/k"), 1);
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/k"), -1);
}

// ---- Listing -------------------------------------------------------------

TEST_F(KeytabInspection, ListsEveryKeyInTheOrderOfTheListing)
{
    ktest::makeKeytab("/tmp/mixed.keytab", kMixedKeys);
    std::vector<Key> keys = list("/tmp/mixed.keytab");
    // The versions run 2, 2, 7, 3 and one principal occurs three times, so sorting or merging
    // entries would break this equality.
    EXPECT_EQ(keys, kMixedKeys);
    EXPECT_EQ(keys, ktest::klistKeys("/tmp/mixed.keytab"));
}

// Listing reports 0 with a null head when klist runs but cannot read the file, so a caller that
// needs to tell a bad keytab from an empty one has to validate.
TEST_F(KeytabInspection, UnlistableFileGivesAnEmptyListButFailsValidation)
{
    vtest::writeFile("/tmp/garbage.keytab", "not a keytab");
    NFSKeytabEntry *head = nullptr;
    EXPECT_EQ(VEKONFSKeytabInfoGet("/tmp/garbage.keytab", &head), 0);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/garbage.keytab"), -1);
}

// A FIFO would keep klist waiting for a writer forever; no file that is not
// regular is handed to klist or cp: each call answers at once, as for a
// file klist cannot read, and an import leaves the installed keytab alone.
TEST_F(KeytabInspection, FilesThatAreNotRegularAreNoKeytabs)
{
    ASSERT_EQ(mkfifo("/tmp/fifo.keytab", 0600), 0);
    ASSERT_EQ(mkdir("/tmp/dir.keytab", 0700), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/tmp/socket.keytab");
    // Binding creates the socket's file in the sandbox, which is the third kind of path tried
    // below.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    vtest::writeFile("/etc/nfs/krb5.keytab", "installed");
    for (const char *path : {"/tmp/fifo.keytab", "/tmp/dir.keytab", "/tmp/socket.keytab"}) {
        EXPECT_EQ(VEKONFSKeytabValidate(path), -1) << path;
        // The helper also expects status 0 here: listing such a path succeeds with no keys, while
        // validation and the principal give -1 and import gives -2.
        EXPECT_THAT(list(path), IsEmpty()) << path;
        char principal[NFS_PRINCIPAL_SIZE];
        EXPECT_EQ(VEKONFSKeytabPrincipalGet(path, principal, sizeof principal), -1) << path;
        EXPECT_EQ(VEKONFSKeytabImport(path), -2) << path;
        EXPECT_EQ(vtest::readFile("/etc/nfs/krb5.keytab"), "installed") << path;
    }
    close(sock);
}

TEST_F(KeytabInspection, ListingRejectsNullArguments)
{
    NFSKeytabEntry *head = nullptr;
    EXPECT_EQ(VEKONFSKeytabInfoGet(nullptr, &head), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    // Without this reset the second check could pass on the error left by the first call.
    vtest::clearError();
    EXPECT_EQ(VEKONFSKeytabInfoGet("/tmp/k", nullptr), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    // Freeing a null list has to be harmless, because a successful listing may leave head null.
    VEKONFSKeytabInfoFree(nullptr);
}

TEST_F(KeytabInspection, ProgramThatCannotStartFailsTheListing)
{
    ktest::ReplacedProgram gone("/usr/bin/klist", "");
    NFSKeytabEntry *head = nullptr;
    // A klist that does not start gives -1, unlike the 0 for a file klist cannot read.
    EXPECT_EQ(VEKONFSKeytabInfoGet("/tmp/k.keytab", &head), -1);
    EXPECT_EQ(head, nullptr);
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_info_get Fail to exec command [/usr/bin/klist -ke /tmp/k.keytab]"));
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/k.keytab"), -1);
}

struct ListingCase {
    // Becomes the test's name suffix, so it must be unique and hold only characters googletest
    // accepts there.
    const char *name;
    std::string body; // what follows the three header lines
    std::vector<Key> keys;
};

// Inherits the list helper from the plain fixture and adds the parameter.
class KeytabListing : public KeytabInspection, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(KeytabListing, ScansKeyLinesAndSkipsTheRest)
{
    FakeKlist klist(ktest::klistHeader("/tmp/k") + GetParam().body);
    EXPECT_EQ(list("/tmp/k"), GetParam().keys);
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

// In the second case only versions 4 and 9 survive: one has a blank after its parenthesis, the
// other lacks both indentation and a final newline. A line of 200000 characters between them must
// not end the scan. The length cases sit on the edge: 513 and 63 characters are kept whole, 514
// and 64 lose one. In the last case, version 3 shows that the rest of an overlong line is dropped
// and not read as a new line.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeytabListing,
    ::testing::Values(
        ListingCase{"HeaderOnly", "", {}},
        ListingCase{"BlankAndForeignLinesSkipped",
                    "\n"
                    "klist: something went sideways\n"
                    "   4 a@R.ORG (aes256-cts-hmac-sha1-96) \n"
                    "\t \n"
                    "x 5 b@R.ORG (des)\n"
                    "   6 no-parenthesis@R.ORG\n"
                    "garbage (x)\n" +
                        repeat('z', 200000) +
                        "\n"
                        "9 c@R.ORG (aes128-cts-hmac-sha1-96)",
                    {{4, "a@R.ORG", "aes256-cts-hmac-sha1-96"}, {9, "c@R.ORG", "aes128-cts-hmac-sha1-96"}}},
        ListingCase{"FieldsThatFitAreKept",
                    "   1 " + repeat('p', 513) + " (" + repeat('e', 63) + ")\n",
                    {{1, repeat('p', 513), repeat('e', 63)}}},
        // Longer texts are cut to their fields; the scan reads on to the next line.
        ListingCase{"LongFieldsAreCut",
                    "   1 " + repeat('p', 514) + " (" + repeat('e', 64) + ")\n" + "   2 " + repeat('q', 100000) +
                        " (" + repeat('f', 100000) + ")\n" + "   3 r@R (aes)\n",
                    {{1, repeat('p', 513), repeat('e', 63)},
                     {2, repeat('q', 513), repeat('f', 63)},
                     {3, "r@R", "aes"}}}),
    [](const ::testing::TestParamInfo<ListingCase> &info) { return std::string(info.param.name); });

// Key lines count only after klist's header, which is recognised by what it
// holds: output that does not open with it lists no keys.
TEST_F(KeytabInspection, KeysFollowOnlyKlistsHeader)
{
    const std::string header = ktest::klistHeader("/tmp/k");
    const std::string keyLines = "   4 d@R (w)\n   5 e@R (v)\n";
    // Each listing ends in two valid key lines, so an empty result can come only from the header.
    // In the first, keys 1 to 3 stand where the three header lines would; skipping three lines
    // blindly would list 4 and 5.
    const struct {
        const char *name;
        std::string listing;
    } withoutHeader[] = {
        {"key lines only", "1 a@R (x)\n2 b@R (y)\n3 c@R (z)\n" + keyLines},
        {"a line before the header", "klist: warning\n" + header + keyLines},
        {"no column titles", "Keytab name: FILE:/tmp/k\n----\n" + keyLines},
        {"no rule", "Keytab name: FILE:/tmp/k\nKVNO Principal\n" + keyLines},
        {"another program", "Ticket cache: FILE:/tmp/krb5cc_0\nKVNO Principal\n----\n" + keyLines},
    };
    for (const auto &c : withoutHeader) {
        SCOPED_TRACE(c.name);
        FakeKlist klist(c.listing);
        EXPECT_THAT(list("/tmp/k"), IsEmpty());
    }
    // Counter-example: a WRFILE prefix, a single blank between titles and a shorter rule still
    // make a header, so the match does not depend on exact text.
    FakeKlist klist("Keytab name: WRFILE:/tmp/k\nKVNO Principal\n----  -----\n" + keyLines);
    EXPECT_THAT(list("/tmp/k"), ElementsAre(Key{4, "d@R", "w"}, Key{5, "e@R", "v"}));
}

// klist prints a path's line breaks into its header, where they could pass
// for the header's end and key lines: such paths are refused by every
// operation that runs klist, before it runs.
TEST_F(KeytabInspection, PathsWithControlCharactersAreRefused)
{
    ktest::makeKeytab("/tmp/upload", {kMixedKeys[0]});
    const std::string forged = "/tmp/upload\nKVNO Principal\n----\n   9 nfs/forged.host@EVIL.ORG (aes256-cts-hmac-sha1-96)";
    // The slash in "nfs/forged.host" splits the forged path, so everything before it has to exist
    // as a directory.
    std::filesystem::create_directories(std::filesystem::path(forged).parent_path());
    std::filesystem::copy_file("/tmp/upload", forged);
    // What klist itself prints for that path.
    setenv("FORGED", forged.c_str(), 1);
    std::string out;
    ASSERT_EQ(vtest::run("/usr/bin/klist -ke \"$FORGED\"", &out), 0);
    unsetenv("FORGED");
    // Proves the premise with the real klist: the path alone yields a line that looks like key 9.
    EXPECT_THAT(out, ::testing::HasSubstr("\n   9 nfs/forged.host@EVIL.ORG (aes256-cts-hmac-sha1-96)\n"));

    for (const std::string &path : {forged, std::string("/tmp/upload\r"), std::string("/tmp/up\tload"),
                                    std::string("/tmp/upload\x7f")}) {
        SCOPED_TRACE(path);
        vtest::clearError();
        EXPECT_EQ(VEKONFSKeytabValidate(path.c_str()), -1);
        // The error code tells a refused path from a keytab that merely failed to validate, which
        // also gives -1 but is not expected to set it. The last three paths name files that were
        // not created.
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        vtest::clearError();
        NFSKeytabEntry *head = nullptr;
        EXPECT_EQ(VEKONFSKeytabInfoGet(path.c_str(), &head), -1);
        EXPECT_EQ(head, nullptr);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        vtest::clearError();
        char principal[NFS_PRINCIPAL_SIZE] = "untouched";
        EXPECT_EQ(VEKONFSKeytabPrincipalGet(path.c_str(), principal, sizeof principal), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        // A refused call must leave the caller's buffer as it was.
        EXPECT_STREQ(principal, "untouched");
    }
    EXPECT_THAT(logged(), IsEmpty());
}

// A principal with a blank is listed whole, as klist prints it.
TEST_F(KeytabInspection, PrincipalWithABlankIsListedWhole)
{
    // Blanks in realm and name mean the principal cannot end at the first blank; it runs up to the
    // parenthesised encryption type.
    const std::vector<Key> keys = {{2, "nfs/nas@MY REALM", "aes256-cts-hmac-sha1-96"},
                                   {3, "host/a b c@R", "aes128-cts-hmac-sha1-96"}};
    ktest::makeKeytab("/tmp/blank.keytab", keys);
    ASSERT_EQ(ktest::klistKeys("/tmp/blank.keytab"), keys);
    EXPECT_EQ(list("/tmp/blank.keytab"), keys);
    char principal[NFS_PRINCIPAL_SIZE];
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/blank.keytab", principal, sizeof principal), 0);
    EXPECT_STREQ(principal, "nfs/nas@MY REALM");
}

TEST_F(KeytabInspection, PathBeginningWithDashNamesAFile)
{
    ktest::makeKeytab("/tmp/-e.keytab", {kMixedKeys[2]});
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    EXPECT_EQ(VEKONFSKeytabValidate("-e.keytab"), 0);
    std::vector<Key> keys = list("-e.keytab");
    char principal[NFS_PRINCIPAL_SIZE];
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("-e.keytab", principal, sizeof principal), 0);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_THAT(keys, ElementsAre(kMixedKeys[2]));
    EXPECT_STREQ(principal, "host/other.example.org@OTHER.ORG");

    FakeKlist klist(ktest::klistHeader("-e.keytab"));
    EXPECT_EQ(VEKONFSKeytabValidate("-e.keytab"), 0);
    EXPECT_EQ(FakeKlist::arguments(), "-ke\n--\nFILE:" + std::string(cwd) + "/-e.keytab\n");
}

// klist reads a relative name with a colon as "TYPE:RESIDUAL": every call
// hands it the one file the path names, as cp would copy it.
TEST_F(KeytabInspection, PathWithAColonNamesThatFile)
{
    ktest::makeKeytab("/tmp/nas:nfs.keytab", {kMixedKeys[2]});
    ktest::makeKeytab("/tmp/y", {kMixedKeys[0]});
    vtest::writeFile("/tmp/FILE:y", "not a keytab\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    const int valid = VEKONFSKeytabValidate("nas:nfs.keytab");
    const std::vector<Key> keys = list("nas:nfs.keytab");
    const int textValid = VEKONFSKeytabValidate("FILE:y");
    const std::vector<Key> textKeys = list("FILE:y");
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(valid, 0);
    EXPECT_THAT(keys, ElementsAre(kMixedKeys[2]));
    EXPECT_EQ(textValid, -1);
    EXPECT_THAT(textKeys, IsEmpty());
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/nas:nfs.keytab"), 0);
    EXPECT_THAT(list("/tmp/nas:nfs.keytab"), ElementsAre(kMixedKeys[2]));
    EXPECT_THAT(logged(), IsEmpty());
}

// ---- Signals ---------------------------------------------------------------

// A caller's timer signal without SA_RESTART interrupts the reads of klist's
// listing and the waits for it: each is taken up again, and every answer is
// the one without the signals.
TEST_F(KeytabInspection, TimerSignalsDoNotCutListingsShort)
{
    std::vector<Key> many;
    for (int i = 0; i < 300; ++i)
        many.push_back({i % 7 + 1, "nfs/host" + std::to_string(i) + ".example.com@EXAMPLE.COM",
                        i % 2 ? "aes256-cts-hmac-sha1-96" : "aes128-cts-hmac-sha1-96"});
    ktest::makeKeytab("/tmp/many.keytab", many);
    vtest::writeFile("/tmp/garbage.keytab", "not a keytab\n");
    std::vector<std::vector<Key>> lists;
    std::vector<int> valid, invalid;
    char principal[NFS_PRINCIPAL_SIZE] = "";
    int principalResult;
    {
        ktest::SignalStorm storm;
        for (int round = 0; round < 5; ++round) {
            lists.push_back(list("/tmp/many.keytab"));
            valid.push_back(VEKONFSKeytabValidate("/tmp/many.keytab"));
            invalid.push_back(VEKONFSKeytabValidate("/tmp/garbage.keytab"));
        }
        principalResult = VEKONFSKeytabPrincipalGet("/tmp/many.keytab", principal, sizeof principal);
    }
    EXPECT_GT(ktest::SignalStorm::received, 0);
    for (const auto &keys : lists)
        EXPECT_EQ(keys, many);
    EXPECT_THAT(valid, ::testing::Each(0));
    EXPECT_THAT(invalid, ::testing::Each(-1));
    EXPECT_EQ(principalResult, 0);
    EXPECT_EQ(principal, many[0].principal);
    EXPECT_THAT(logged(), IsEmpty());
}

// With SIGCHLD ignored the kernel reaps klist and its exit status is lost:
// the listing, which does not look at it, still gives every key; the
// validation, which is nothing but that status, fails and says why.
TEST_F(KeytabInspection, IgnoredChildSignalLeavesListingsAndFailsValidationClearly)
{
    ktest::makeKeytab("/tmp/mixed.keytab", kMixedKeys);
    for (bool noWait : {false, true}) {
        SCOPED_TRACE(noWait ? "SA_NOCLDWAIT" : "SIG_IGN");
        std::vector<Key> keys;
        char principal[NFS_PRINCIPAL_SIZE] = "";
        int principalResult, valid;
        {
            ktest::ChildSignalIgnored ignored(noWait);
            keys = list("/tmp/mixed.keytab");
            principalResult = VEKONFSKeytabPrincipalGet("/tmp/mixed.keytab", principal, sizeof principal);
            valid = VEKONFSKeytabValidate("/tmp/mixed.keytab");
        }
        EXPECT_EQ(keys, kMixedKeys);
        EXPECT_EQ(principalResult, 0);
        EXPECT_EQ(principal, kMixedKeys[0].principal);
        EXPECT_EQ(valid, -1);
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_validate Cannot validate kerberos keytab [/tmp/mixed.keytab]: "
                                          "SIGCHLD is ignored, so the exit status of /usr/bin/klist is lost"));
    }
    EXPECT_EQ(VEKONFSKeytabValidate("/tmp/mixed.keytab"), 0);
}

// ---- Principal -----------------------------------------------------------

TEST_F(KeytabInspection, PrincipalIsThatOfTheFirstKey)
{
    // The host key with version 7 is stored ahead of the nfs key with version 2, so choosing by
    // service or lowest version would give a different answer.
    ktest::makeKeytab("/tmp/a.keytab", {kMixedKeys[2], kMixedKeys[0]});
    char principal[NFS_PRINCIPAL_SIZE] = "stale";
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/a.keytab", principal, sizeof principal), 0);
    EXPECT_STREQ(principal, "host/other.example.org@OTHER.ORG");
    EXPECT_THAT(logged(), IsEmpty());
}

// The size counts the terminator: 5 leaves room for the four characters "nfs/", 1 only for an
// empty string, and 33 exactly fits the 32-character principal. Cutting still returns 0, so a
// caller is not told of it.
TEST_F(KeytabInspection, PrincipalIsCutToTheBuffer)
{
    ktest::makeKeytab("/tmp/a.keytab", {kMixedKeys[0]});
    struct {
        int size;
        const char *expected;
    } cases[] = {{1, ""}, {5, "nfs/"}, {33, "nfs/host.example.com@EXAMPLE.COM"}};
    for (const auto &c : cases) {
        char buffer[64];
        // The filler makes a write at index size visible; the largest size, 33, stays inside the
        // 64 bytes.
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/a.keytab", buffer, c.size), 0) << c.size;
        EXPECT_STREQ(buffer, c.expected) << c.size;
        EXPECT_EQ(buffer[c.size], 'x') << "wrote beyond the size " << c.size;
    }
}

TEST_F(KeytabInspection, PrincipalRejectsBadArguments)
{
    char buffer[16];
    struct {
        const char *path;
        char *buffer;
        // The size is a signed int, so a negative value is refused along with zero.
        int size;
    } cases[] = {{nullptr, buffer, 16}, {"/tmp/k", nullptr, 16}, {"/tmp/k", buffer, 0}, {"/tmp/k", buffer, -1}};
    for (const auto &c : cases) {
        vtest::clearError();
        EXPECT_EQ(VEKONFSKeytabPrincipalGet(c.path, c.buffer, c.size), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(KeytabInspection, PrincipalOfAKeytabWithoutKeysIsReported)
{
    char buffer[NFS_PRINCIPAL_SIZE];
    {
        FakeKlist klist(ktest::klistHeader("/tmp/k"));
        EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/k", buffer, sizeof buffer), -1);
        EXPECT_THAT(logged(), ElementsAre("nfs_keytab_principal_get can not get principal name"));
    }
    vtest::writeFile("/tmp/garbage.keytab", "garbage");
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/garbage.keytab", buffer, sizeof buffer), -1);
    // One line is expected again although two calls have failed by now, so logged() hands out only
    // what came since it was last read.
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_principal_get can not get principal name"));
}

TEST_F(KeytabInspection, PrincipalReportsAFailedListing)
{
    ktest::ReplacedProgram gone("/usr/bin/klist", "");
    char buffer[NFS_PRINCIPAL_SIZE];
    EXPECT_EQ(VEKONFSKeytabPrincipalGet("/tmp/k", buffer, sizeof buffer), -1);
    // Both layers report, the listing first. A listing that works but holds no keys logs the "can
    // not get principal name" line instead.
    EXPECT_THAT(logged(), ElementsAre("nfs_keytab_info_get Fail to exec command [/usr/bin/klist -ke /tmp/k]",
                                      "nfs_keytab_principal_get VEKONFSKrbKeyParser failed"));
}

} // namespace
