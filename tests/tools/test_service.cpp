// vekonfs service and vekonfs kernel: the service settings file and the
// running server's control files.
#include <string>
#include <vector>

#include "tool_test.h"

namespace {

using testing::HasSubstr;
using ttest::Json;
using ttest::Outcome;

// Drives the installed tool end to end through vekonfs() and json(), and judges it by exit status,
// message text and the exact bytes left in the files. Both tests begin with the files absent,
// which must give status 3, then set accepted values, then try refused ones, which must give
// status 2 and leave the file as it was. The steps build on each other, because later checks
// expect what earlier commands wrote.
const char kSettings[] = "/etc/nfs/veko_nfs_conf";
using ttest::kPacketSize;
using ttest::kUnixPrivilege;

class ToolService : public ttest::ToolTest {};

TEST_F(ToolService, ShowsAndSetsTheSettings)
{
    Outcome missing = vekonfs("service show");
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "vekonfs: cannot read /etc/nfs/veko_nfs_conf: /etc/nfs/veko_nfs_conf does not exist (0x0900)\n");

    vtest::writeFile(kSettings, "udp_read_size=8192\nudp_write_size=8192\nkerberos_principal=nfs/a@B\n");
    Json set = json("service set udp-write-size=32768 nfsv4=yes unix-privilege=off statd-port=4000 "
                    "nlm-port=4001 custom-ports=on");
    EXPECT_EQ(set, Json::parse(R"({"udp-read-size": 8192, "udp-write-size": 32768, "nfsv4": true,
        "unix-privilege": false, "statd-port": 4000, "nlm-port": 4001, "custom-ports": true,
        "kerberos-principal": "nfs/a@B", "changed": true})"));
    // "service show" prints the same settings without the "changed" member, so that member goes
    // before the two are compared.
    set.erase("changed");
    EXPECT_EQ(json("service show"), set);
    // The first set already turned nfsv4 on, so repeating it must report no change.
    EXPECT_EQ(json("service set nfsv4=yes")["changed"], false);
    EXPECT_THAT(vtest::readFile(kSettings), HasSubstr("nfs_unix_pri_enable=0\n"));
    EXPECT_THAT(vekonfs("service show").out, HasSubstr("kerberos-principal  nfs/a@B\n"));

    // These are refused for range (32769, while 32768 passed above), for form (8k, maybe), for a
    // key that show prints but set does not take (kerberos-principal), or for a missing value or
    // assignment.
    std::string before = vtest::readFile(kSettings);
    for (const char *args : {"service set udp-read-size=4095", "service set udp-read-size=32769",
                             "service set udp-read-size=8k", "service set statd-port=65536", "service set nfsv4=maybe",
                             "service set kerberos-principal=x", "service set udp-read-size", "service set"}) {
        Outcome r = vekonfs(args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r;
    }
    EXPECT_EQ(vtest::readFile(kSettings), before);
}

TEST_F(ToolService, SetsTheKernelSwitches)
{
    Outcome absent = vekonfs("kernel udp 8192 32768");
    EXPECT_EQ(absent.status, 3);
    EXPECT_THAT(absent.err, HasSubstr("the kernel NFS server is not running"));
    EXPECT_EQ(vekonfs("kernel unix-privilege on").status, 3);

    vtest::writeFile(kPacketSize, "");
    vtest::writeFile(kUnixPrivilege, "");
    EXPECT_EQ(json("kernel udp 8192 32768"), Json::parse(R"({"udp-read-size": 8192, "udp-write-size": 32768})"));
    EXPECT_EQ(vtest::readFile(kPacketSize), "8192 32768");
    json("kernel unix-privilege off");
    EXPECT_EQ(vtest::readFile(kUnixPrivilege), "0");

    Outcome range = vekonfs("kernel udp 4095 8192");
    EXPECT_EQ(range.status, 2);
    EXPECT_THAT(range.err, HasSubstr("(VEKONFSUDPPrefSizeSet -1): invalid parameter (0x0D00)"));
    EXPECT_EQ(vekonfs("kernel udp 8192").status, 2);
    EXPECT_EQ(vekonfs("kernel udp x 8192").status, 2);
    EXPECT_EQ(vekonfs("kernel unix-privilege maybe").status, 2);
    EXPECT_EQ(vtest::readFile(kPacketSize), "8192 32768");

    vtest::writeFile(kSettings, "udp_read_size=16384\nudp_write_size=16384\nnfs_unix_pri_enable=1\n");
    // Emptied so that "16384 16384" can only come from "kernel apply". The privilege file still
    // holds the 0 written above, so reading 1 proves that switch was applied too.
    vtest::writeFile(kPacketSize, "");
    Json applied = json("kernel apply");
    EXPECT_EQ(applied["unix-privilege"], true);
    EXPECT_EQ(vtest::readFile(kPacketSize), "16384 16384");
    EXPECT_EQ(vtest::readFile(kUnixPrivilege), "1");
}

} // namespace
