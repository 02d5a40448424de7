// What the NFSv4 ID-mapping daemon's library makes of a file we write:
// the domain through nfsidmap, the static map through libnfsidmap's static
// method and every value as libnfsidmap reads it (IDMAP_PEER_LOOKUP, a small
// program on libnfsidmap).
#include <pwd.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

using vtest::IDMapPtr;
using vtest::Pairs;

namespace {

const char kConf[] = "/etc/idmapd.conf";

std::string quoted(const std::string &text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What libnfsidmap reads for these section and key pairs, one line each.
std::string peerValues(const std::vector<std::pair<std::string, std::string>> &keys)
{
    std::string command = std::string(IDMAP_PEER_LOOKUP) + " --get " + kConf;
    for (const auto &[section, key] : keys)
        command += " " + quoted(section) + " " + quoted(key);
    std::string out;
    vtest::run(command, &out);
    return out;
}

// One setting of a record that otherwise holds methods the distribution's library has.
IDMapPtr mapWith(char *NFSIDMap::*member, const std::string &text, const Pairs &pairs = {})
{
    IDMapPtr map = vtest::makeMap({"example.test", "nobody", "nogroup", "nsswitch", "static,nsswitch"}, pairs);
    free(map.get()->*member);
    map.get()->*member = strdup(text.c_str());
    return map;
}

const std::vector<std::pair<std::string, std::string>> kSettings = {
    {"General", "Domain"}, {"Mapping", "Nobody-User"}, {"Mapping", "Nobody-Group"},
    {"Translation", "Method"}, {"Translation", "GSS-Methods"}};

std::string settingsAsRead(const NFSIDMap &map)
{
    const char *texts[] = {map.domain, map.nobodyUser, map.nobodyGroup, map.method, map.gssMethods};
    std::string out;
    for (size_t i = 0; i < kSettings.size(); ++i)
        out += kSettings[i].first + "." + kSettings[i].second + "=[" + texts[i] + "]\n";
    return out;
}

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

// Settings that libnfsidmap would read otherwise than they are written are
// refused with nothing written; the text as it would have been written shows
// what the daemon would have made of it.
TEST_F(Peers, SettingsTheDaemonReadsOtherwiseAreRefused)
{
    const struct {
        const char *name;
        char *NFSIDMap::*member;
        std::string text;
    } refused[] = {
        {"domain ending in a backslash", &NFSIDMap::domain, "example.test\\"},
        {"methods ending in a backslash", &NFSIDMap::gssMethods, "static\\"},
        {"unclosed quote", &NFSIDMap::nobodyUser, "\"nobody"},
        {"quoted text", &NFSIDMap::nobodyGroup, "\"nogroup\""},
        {"number sign", &NFSIDMap::domain, "example#test"},
        {"semicolon", &NFSIDMap::method, "nsswitch;static"},
    };
    vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        IDMapPtr map = mapWith(c.member, c.text);
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=old.test\n");

        // The same record as the file would have held it.
        std::string file = "[General]\nDomain=" + std::string(map->domain) + "\n[Mapping]\nNobody-User=" +
                           map->nobodyUser + "\nNobody-Group=" + map->nobodyGroup + "\n[Translation]\nMethod=" +
                           map->method + "\nGSS-Methods=" + map->gssMethods + "\n[Static]\n";
        vtest::writeFile(kConf, file);
        EXPECT_NE(peerValues(kSettings), settingsAsRead(*map));
        vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    }
    logged(); // the daemon's library logs its reading of the files written by hand
}

// The edges that are accepted come back from libnfsidmap as written.
TEST_F(Peers, AcceptedEdgeSettingsReadAsWritten)
{
    const struct {
        char *NFSIDMap::*member;
        std::string text;
    } accepted[] = {
        {&NFSIDMap::domain, "example\\test"},       // a backslash inside
        {&NFSIDMap::nobodyUser, "no\"body\""},      // quotes after the first character
        {&NFSIDMap::nobodyGroup, "\\nogroup"},      // a leading backslash
        {&NFSIDMap::domain, "a\\\\b"},            // two backslashes inside
        {&NFSIDMap::nobodyUser, "nobody\\ x"},     // a backslash that does not end the value
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.text);
        IDMapPtr map = mapWith(c.member, c.text);
        ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
        EXPECT_EQ(peerValues(kSettings), settingsAsRead(*map));
    }
}

// Static names that libnfsidmap would take for a comment or trim are refused;
// the ones next to them are mapped as written.
TEST_F(Peers, StaticNamesTheDaemonReadsOtherwiseAreRefused)
{
    const char *refused[] = {";alice@EXAMPLE.TEST", "#alice@EXAMPLE.TEST", " alice@EXAMPLE.TEST",
                             "alice@EXAMPLE.TEST ", "\talice@EXAMPLE.TEST"};
    vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        IDMapPtr map = mapWith(&NFSIDMap::gssMethods, "static", Pairs{{name, "alice"}});
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=old.test\n");
        // Written as it is, the daemon does not find the name.
        vtest::writeFile(kConf, std::string("[Translation]\nMethod=nsswitch\nGSS-Methods=static\n[Static]\n") + name +
                                    "=alice\n");
        EXPECT_EQ(peerValues({{"Static", name}}), std::string("Static.") + name + " absent\n");
        vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    }

    const Pairs accepted = {{"a;b@EXAMPLE.TEST", "alice"}, {"c#d@EXAMPLE.TEST", "alice"},
                            {"e f@EXAMPLE.TEST", "alice"}, {"\"g@EXAMPLE.TEST\"", "alice"},
                            {"h\\@EXAMPLE.TEST", "root"}};
    IDMapPtr map = mapWith(&NFSIDMap::gssMethods, "static", accepted);
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
    for (const auto &[key, value] : accepted) {
        keys.emplace_back("Static", key);
        expected += "Static." + key + "=[" + value + "]\n";
    }
    EXPECT_EQ(peerValues(keys), expected);
}

} // namespace
