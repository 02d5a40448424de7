// vekonfs kerberos and vekonfs keytab, with keytabs made by ktutil.
#include <string>
#include <vector>

#include "kerberos_test.h"
#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::Outcome;

// Each test runs the vekonfs command and checks its exit status, its text or JSON answer and the
// files left under /etc/nfs. The fixture writes a keytab with two keys to /tmp, and the tests
// inspect it, import it and remove the installed copy. Importing depends on state that a test has
// to switch on first: without Kerberos support even a good keytab is refused. The statuses keep
// the outcomes apart: 1 for nothing found or a negative verdict, 2 for a refused keytab, 3 for a
// failed operation.
const char kKeytab[] = "/tmp/nfs.keytab";
const char kInstalled[] = "/etc/nfs/krb5.keytab";

class ToolKerberos : public ttest::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        // The tests rely on this order and these names: the listing has to give the keys back in
        // the same order, the nfs entry is the principal reported, and its realm EXAMPLE.COM ends
        // up in krb5.conf.
        ktest::makeKeytab(kKeytab, {{4, "nfs/nas.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"},
                                    {2, "host/nas.example.com@EXAMPLE.COM", "aes128-cts-hmac-sha1-96"}});
        vtest::writeFile("/etc/nfs/veko_nfs_conf", "udp_read_size=8192\nudp_write_size=8192\n");
    }
};

TEST_F(ToolKerberos, InspectsAKeytab)
{
    EXPECT_EQ(json(std::string("keytab list ") + kKeytab)["keys"], Json::parse(R"([
        {"kvno": 4, "principal": "nfs/nas.example.com@EXAMPLE.COM", "enctype": "aes256-cts-hmac-sha1-96"},
        {"kvno": 2, "principal": "host/nas.example.com@EXAMPLE.COM", "enctype": "aes128-cts-hmac-sha1-96"}])"));
    Outcome principal = vekonfs(std::string("keytab principal ") + kKeytab);
    EXPECT_EQ(principal.status, 0) << principal;
    EXPECT_EQ(principal.out, "nfs/nas.example.com@EXAMPLE.COM\n");
    EXPECT_EQ(vekonfs(std::string("keytab validate ") + kKeytab).status, 0);

    vtest::writeFile("/tmp/not-a-keytab", "text\n");
    // For validate, a bad file is an answer, so it exits with 1 and still prints JSON; asking the
    // same file for its principal is a failure with status 3.
    EXPECT_EQ(json("keytab validate /tmp/not-a-keytab", 1)["valid"], false);
    Outcome noPrincipal = vekonfs("keytab principal /tmp/not-a-keytab");
    EXPECT_EQ(noPrincipal.status, 3);
    EXPECT_THAT(noPrincipal.err, HasSubstr("cannot get the principal of /tmp/not-a-keytab"));

    // Without an installed keytab the defaults find nothing.
    for (const char *args : {"keytab list", "keytab principal", "keytab import /tmp/none"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 1) << args << "\n" << r;
    }
}

TEST_F(ToolKerberos, ImportNeedsSupportAndAUsableKeytab)
{
    // This has to run before support is switched on below, since it checks the state a test starts
    // in.
    Json unsupported = json("kerberos supported", 1);
    EXPECT_EQ(unsupported["supported"], false);
    Outcome r = vekonfs(std::string("keytab import ") + kKeytab);
    EXPECT_EQ(r.status, 3);
    EXPECT_THAT(r.err, HasSubstr("(VEKONFSKeytabImport -1): not supported (0xD900)"));
    EXPECT_FALSE(vtest::exists(kInstalled));

    ktest::setKerberosSupport(true);
    EXPECT_EQ(json("kerberos supported")["supported"], true);
    vtest::writeFile("/tmp/not-a-keytab", "text\n");
    // With support on, the refusal can only come from the file, so the status changes from 3 to 2.
    r = vekonfs("keytab import /tmp/not-a-keytab");
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("keytab /tmp/not-a-keytab is not usable"));
    EXPECT_FALSE(vtest::exists(kInstalled));
}

TEST_F(ToolKerberos, InstallsAndRemovesAKeytab)
{
    ktest::setKerberosSupport(true);
    Json installed = json(std::string("keytab import ") + kKeytab);
    EXPECT_EQ(installed["principal"], "nfs/nas.example.com@EXAMPLE.COM");
    EXPECT_EQ(vtest::readFile(kInstalled), vtest::readFile(kKeytab));
    // The realm is the part of the imported principal after the @.
    EXPECT_THAT(vtest::readFile("/etc/nfs/krb5.conf"), HasSubstr("\tdefault_realm = EXAMPLE.COM\n"));
    EXPECT_EQ(json("service show")["kerberos-principal"], "nfs/nas.example.com@EXAMPLE.COM");
    // Without a path the command reads the installed keytab, so this count shows that both keys
    // arrived.
    EXPECT_EQ(json("keytab list")["keys"].size(), 2u);

    EXPECT_EQ(json("keytab remove")["removed"], true);
    EXPECT_FALSE(vtest::exists(kInstalled));
    EXPECT_EQ(json("service show")["kerberos-principal"], "");
    // Removing twice is no error: the second call exits with 0 and only its text differs.
    Outcome again = vekonfs("keytab remove");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "no keytab was installed\n");

    json("kerberos krb5conf OTHER.ORG");
    EXPECT_THAT(vtest::readFile("/etc/nfs/krb5.conf"), HasSubstr("\tdefault_realm = OTHER.ORG\n"));
}

// A missing keytab is "not found" with a JSON answer; a file klist cannot
// list, or one that is not a regular file, is no empty keytab but a failure.
TEST_F(ToolKerberos, NoKeytabIsNeitherEmptyNorSilent)
{
    for (const char *args : {"keytab list", "keytab principal", "keytab list /tmp/none", "keytab import /tmp/none"}) {
        Json answer = json(args, 1);
        EXPECT_EQ(answer["found"], false) << args;
    }
    // A plain blocking open of a FIFO without a writer would hang, so these commands must also
    // return at all.
    ASSERT_EQ(vtest::run("mkfifo /tmp/fifo"), 0);
    for (const char *args : {"keytab list /etc/passwd", "keytab list /tmp/fifo", "keytab principal /tmp/fifo",
                             "keytab import /tmp/fifo"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 3) << args << "\n" << r;
        EXPECT_THAT(r.err, HasSubstr("is not a keytab")) << args;
        EXPECT_EQ(r.out, "") << args;
    }
    // Validate gives its verdict as status 1 here too, where the commands above fail with 3.
    EXPECT_EQ(vekonfs("keytab validate /tmp/fifo").status, 1);
    EXPECT_EQ(json(std::string("keytab list ") + kKeytab)["found"], true);
}

} // namespace
