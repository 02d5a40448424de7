// What the tool says when a command cannot be done: the cause in words and
// what to do, never a bare code, and an exit status that tells a refused
// input (2) from a failure of the system (3); with --json, one "error"
// document on stdout as well.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "kerberos_test.h"
#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::Outcome;

// Drives the tool into failures and checks three things: the exit status, the wording on stderr,
// and the error document that --json puts on stdout. The text cases sit in one table and share a
// loop that rebuilds the root for each of them. The klist and JSON cases are tests of their own
// because they need other preparation or look at stdout.
class ToolCauses : public ttest::ToolTest {};

// One failing command: setUp runs on the fresh root just before it, and error is compared with the
// end of stderr, so whatever the tool prints ahead of the cause is left open.
struct CauseCase {
    std::string what;
    std::function<void()> setUp;
    std::string args;
    int status;
    std::string error; // on stderr, the one line's end
};

TEST_F(ToolCauses, NameTheCauseAndTellInputFromSystem)
{
    // 5 + 60 = 65 characters, and the last part alone has 60, so the limit of 57 is passed
    // whichever is counted.
    const std::string longTable = "/tmp/" + std::string(60, 't');
    const std::vector<CauseCase> cases = {
        {"a share the registry does not know", [] { registerShare("photo", "/volume1/photo"); },
         "rules set /volume1/nosuch 'h(rw)'", 3,
         "the share registry has no share at /volume1/nosuch (0x1400)"},
        {"a move before the registry changed",
         [] {
             // The registry still holds the old path and the table has rules for it, so the move
             // fails on its destination, not for want of rules.
             registerShare("photo", "/volume1/photo");
             vtest::writeFile("/etc/exports_veko", "/volume1/photo h(rw)\n");
         },
         "rules move /volume1/photo /volume1/photo2 --table /etc/exports_veko", 3,
         "the share registry has no share at /volume1/photo2; change the share's path in the registry first, "
         "then move its rules (0x1400)"},
        {"a fresh root without the settings file", [] {}, "service show", 3,
         "cannot read /etc/nfs/veko_nfs_conf: /etc/nfs/veko_nfs_conf does not exist (0x0900)"},
        {"a settings file that is a directory", [] { mkdir("/etc/nfs/veko_nfs_conf", 0755); }, "service show", 3,
         "/etc/nfs/veko_nfs_conf is not a regular file (0x0900)"},
        {"a table too long for its temporary file",
         [] { registerShare("photo", "/volume1/photo"); }, "rules set /volume1/photo --table " + longTable + " 'h(rw)'",
         2, longTable + " is longer than the 57 characters a replaced file's name may have (0x0D00)"},
        {"an ID-map file too long for its temporary file", [] {}, "idmap set domain=x --output " + longTable, 3,
         longTable + " is longer than the 57 characters a replaced file's name may have (no error code)"},
        {"a text the library refuses", [] {}, "idmap set domain=a#b", 2, "invalid parameter (0x0D00)"},
        {"numbers the library refuses", [] { vtest::writeFile("/proc/fs/nfsd/udppacketsize", ""); },
         "kernel udp 100 100", 2, "invalid parameter (0x0D00)"},
    };
    for (const CauseCase &c : cases) {
        SCOPED_TRACE(c.what);
        // The framework sets the fixture up once per test, so the loop renews it by hand. Tearing
        // down first keeps the calls paired: the framework's SetUp is closed here, and its final
        // TearDown closes the last SetUp.
        TearDown();
        SetUp();
        c.setUp();
        Outcome r = vekonfs(c.args);
        EXPECT_EQ(r.status, c.status) << r;
        ASSERT_FALSE(r.err.empty()) << r;
        // With 100 characters on stderr and a cause of 40, this compares the 41 from position 59.
        // The min keeps the unsigned subtraction from wrapping when stderr is shorter than the
        // cause.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.error.size() + 1)), c.error + "\n") << r;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
    }
}

TEST_F(ToolCauses, AMissingKlistIsNamed)
{
    ktest::setKerberosSupport(true);
    ktest::makeKeytab("/tmp/nfs.keytab", {{3, "nfs/nas.example.com@EXAMPLE.COM", "aes256-cts-hmac-sha1-96"}});
    ktest::ReplacedProgram gone("/usr/bin/klist", "");
    for (const char *args : {"keytab import /tmp/nfs.keytab", "keytab list /tmp/nfs.keytab"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 3) << args << "\n" << r;
        EXPECT_THAT(r.err, HasSubstr("/usr/bin/klist is not installed (package krb5-user)")) << args;
    }
}

TEST_F(ToolCauses, JsonFailuresAreOneDocument)
{
    Outcome r = vekonfs("--json service show");
    EXPECT_EQ(r.status, 3);
    // JSON has no hexadecimal numbers: 2304 is 0x0900, the code that the message shows in words.
    EXPECT_EQ(Json::parse(r.out), Json::parse(R"j({"error": {"code": 2304,
        "message": "cannot read /etc/nfs/veko_nfs_conf: /etc/nfs/veko_nfs_conf does not exist (0x0900)"}})j"));

    r = vekonfs("--json kernel udp x 8192");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(Json::parse(r.out)["error"]["code"], 0x0D00) << r;
    // The flag is also accepted after the command, and even an unknown subcommand is answered with
    // a JSON error.
    r = vekonfs("rules frob --json");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(Json::parse(r.out)["error"].contains("message")) << r;
}

} // namespace
