// What the NFSv4 ID-mapping daemon's library makes of a file we write:
// the domain through nfsidmap, and the static map through libnfsidmap's
// static method (IDMAP_PEER_LOOKUP, a small program on libnfsidmap).
#include <pwd.h>

#include <string>

#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using vtest::IDMapPtr;
using vtest::Pairs;

namespace {

const char kConf[] = "/etc/idmapd.conf";

class Peers : public vtest::SandboxTest {
protected:
    static void SetUpTestSuite() { vtest::addUsers({"alice"}); }
};

TEST_F(Peers, NfsidmapReadsTheDomain)
{
    // Methods that the distribution's library has.
    IDMapPtr map = vtest::makeMap({"peer.example.test", "nobody", "nogroup", "nsswitch", "static,nsswitch"}, Pairs{});
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    std::string out;
    EXPECT_EQ(vtest::run("/usr/sbin/nfsidmap -d", &out), 0) << out;
    EXPECT_EQ(out, "peer.example.test\n");
}

TEST_F(Peers, StaticEntriesMapAsWritten)
{
    const passwd *alice = getpwnam("alice");
    ASSERT_NE(alice, nullptr);
    const std::string aliceIds = "uid=" + std::to_string(alice->pw_uid) + " gid=" + std::to_string(alice->pw_gid);
    IDMapPtr map = vtest::makeMap({"example.test", "nobody", "nogroup", "nsswitch", "static"},
                                  Pairs{{"alice@EXAMPLE.TEST", "alice"},
                                        {"nfs/host.example.test@EXAMPLE.TEST", "root"},
                                        {"ghost@EXAMPLE.TEST", "ghost"}}); // no such user: not written
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    std::string out;
    ASSERT_EQ(vtest::run(std::string(IDMAP_PEER_LOOKUP) +
                             " /etc/idmapd.conf alice@EXAMPLE.TEST nfs/host.example.test@EXAMPLE.TEST "
                             "ghost@EXAMPLE.TEST bob@EXAMPLE.TEST",
                         &out),
              0)
        << out;
    EXPECT_THAT(out, testing::HasSubstr("alice@EXAMPLE.TEST " + aliceIds + "\n"));
    EXPECT_THAT(out, testing::HasSubstr("nfs/host.example.test@EXAMPLE.TEST uid=0 gid=0\n"));
    EXPECT_THAT(out, testing::ContainsRegex("ghost@EXAMPLE\\.TEST error=-?[0-9]+\n"));
    EXPECT_THAT(out, testing::ContainsRegex("bob@EXAMPLE\\.TEST error=-?[0-9]+\n"));
}

TEST_F(Peers, DefaultMethodsAreTheAppliancesOwn)
{
    // The default GSS methods name the appliance's own method, which the
    // distribution's library does not have: it refuses to start on them.
    IDMapPtr map = vtest::makeMap({"example.test", "guest", "users", "nsswitch", "static,vekomap"}, Pairs{});
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    std::string out;
    EXPECT_NE(vtest::run("/usr/sbin/nfsidmap -d", &out), 0);
    EXPECT_THAT(out, testing::HasSubstr("Unable to create name to user id mappings."));
}

} // namespace
