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
    std::string out, err; // the library's complaints go to stderr
    vtest::run(command, &out, &err);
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
    static void SetUpTestSuite() { vtest::addUsers({"alice", "$svc", "'svc"}); }
};

// The domain as nfsidmap takes it, blanks inside included: they are part
// of the domain it maps names of (user@peer example.test), not its end.
TEST_F(Peers, NfsidmapReadsTheDomain)
{
    for (const char *domain : {"peer.example.test", "peer example.test", "peer  example . test"}) {
        SCOPED_TRACE(domain);
        // Methods that the distribution's library has.
        IDMapPtr map = vtest::makeMap({domain, "nobody", "nogroup", "nsswitch", "static,nsswitch"}, Pairs{});
        ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
        std::string out;
        EXPECT_EQ(vtest::run("/usr/sbin/nfsidmap -d", &out), 0) << out;
        EXPECT_EQ(out, std::string(domain) + "\n");
    }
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
// refused with nothing written and one line logged; the text as it would
// have been written shows what the daemon would have made of it.
TEST_F(Peers, SettingsTheDaemonReadsOtherwiseAreRefused)
{
    const struct {
        const char *name;
        char *NFSIDMap::*member;
        std::string text;
        std::string line; // what the refusal logs
    } refused[] = {
        {"domain ending in a backslash", &NFSIDMap::domain, "example.test\\", "[example.test\\] for Domain in [General]"},
        {"methods ending in a backslash", &NFSIDMap::gssMethods, "static\\", "[static\\] for GSS-Methods in [Translation]"},
        {"unclosed quote", &NFSIDMap::nobodyUser, "\"nobody", "[\"nobody] for Nobody-User in [Mapping]"},
        {"quoted text", &NFSIDMap::nobodyGroup, "\"nogroup\"", "[\"nogroup\"] for Nobody-Group in [Mapping]"},
        {"unclosed single quote", &NFSIDMap::domain, "'example.com", "['example.com] for Domain in [General]"},
        {"single-quoted text", &NFSIDMap::method, "'nsswitch'x", "['nsswitch'x] for Method in [Translation]"},
        {"number sign", &NFSIDMap::domain, "example#test", "[example#test] for Domain in [General]"},
        {"semicolon", &NFSIDMap::method, "nsswitch;static", "[nsswitch;static] for Method in [Translation]"},
        {"leading blank", &NFSIDMap::domain, " example.test", "[ example.test] for Domain in [General]"},
        {"trailing blank", &NFSIDMap::nobodyUser, "nobody ", "[nobody ] for Nobody-User in [Mapping]"},
        {"environment variable", &NFSIDMap::domain, "$HOME", "[$HOME] for Domain in [General]"},
        {"lone dollar sign", &NFSIDMap::nobodyGroup, "$", "[$] for Nobody-Group in [Mapping]"},
    };
    vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        IDMapPtr map = mapWith(c.member, c.text);
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_THAT(logged(), testing::ElementsAre("nfs_id_map_set Bad value " + c.line));
        EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=old.test\n");

        // The same record as the file would have held it.
        std::string file = "[General]\nDomain=" + std::string(map->domain) + "\n[Mapping]\nNobody-User=" +
                           map->nobodyUser + "\nNobody-Group=" + map->nobodyGroup + "\n[Translation]\nMethod=" +
                           map->method + "\nGSS-Methods=" + map->gssMethods + "\n[Static]\n";
        vtest::writeFile(kConf, file);
        EXPECT_NE(peerValues(kSettings), settingsAsRead(*map));
        logged(); // the daemon's library logs its reading of the file written by hand
        vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    }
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
        {&NFSIDMap::nobodyGroup, "no'group'"},     // single quotes after the first character
        {&NFSIDMap::domain, "example.test'"},      // a quote at the end
        {&NFSIDMap::domain, "a$b"},                // a dollar sign inside
        {&NFSIDMap::domain, "=example.test"},      // an equals sign first
        {&NFSIDMap::domain, "[example.test]"},     // brackets
        {&NFSIDMap::nobodyUser, "-nobody"},        // a leading minus
        {&NFSIDMap::nobodyUser, "no body"},        // a blank inside
    };
    for (const auto &c : accepted) {
        SCOPED_TRACE(c.text);
        IDMapPtr map = mapWith(c.member, c.text);
        ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
        EXPECT_THAT(logged(), testing::IsEmpty());
        EXPECT_EQ(peerValues(kSettings), settingsAsRead(*map));
        logged();
    }

    // An empty value is kept as it is; the daemon takes it as not set, as it
    // does the domain left out.
    IDMapPtr empty = mapWith(&NFSIDMap::nobodyUser, "");
    free(empty->domain);
    empty->domain = strdup("");
    ASSERT_EQ(VEKONFSIDMapSet(kConf, empty.get()), 0);
    EXPECT_THAT(vtest::readFile(kConf), testing::StartsWith("[General]\n[Mapping]\nNobody-User=\n"));
    EXPECT_EQ(peerValues({{"General", "Domain"}, {"Mapping", "Nobody-User"}}),
              "General.Domain absent\nMapping.Nobody-User absent\n");
    logged();
}

// Static entries that libnfsidmap would take for a comment, an include
// directive or another name, or whose user it would read otherwise, are
// refused with one line logged; written by hand, the daemon reads the name
// as shown. The ones next to them are mapped as written.
TEST_F(Peers, StaticEntriesTheDaemonReadsOtherwiseAreRefused)
{
    const std::string bad = "nfs_id_map_set Bad static name [";
    const struct {
        Pairs pairs;
        std::string line;      // what the refusal logs
        std::string name;      // the name looked up in the file written by hand
        std::string peerReads; // what libnfsidmap reads for it there
    } refused[] = {
        {{{";alice@EXAMPLE.TEST", "alice"}}, bad + ";alice@EXAMPLE.TEST]", ";alice@EXAMPLE.TEST", "absent"},
        {{{"#alice@EXAMPLE.TEST", "alice"}}, bad + "#alice@EXAMPLE.TEST]", "#alice@EXAMPLE.TEST", "absent"},
        {{{" alice@EXAMPLE.TEST", "alice"}}, bad + " alice@EXAMPLE.TEST]", " alice@EXAMPLE.TEST", "absent"},
        {{{"alice@EXAMPLE.TEST ", "alice"}}, bad + "alice@EXAMPLE.TEST ]", "alice@EXAMPLE.TEST ", "absent"},
        {{{"\talice@EXAMPLE.TEST", "alice"}}, bad + "\talice@EXAMPLE.TEST]", "\talice@EXAMPLE.TEST", "absent"},
        // An include directive, in any case: the user's name is taken for a file to read.
        {{{"include", "root"}}, bad + "include]", "include", "absent"},
        {{{"INCLUDE", "alice"}}, bad + "INCLUDE]", "INCLUDE", "absent"},
        {{{"Include", "root"}}, bad + "Include]", "Include", "absent"},
        // A pair without a name.
        {{{"", "alice"}}, bad + "]", "", "absent"},
        // Names are one to the daemon whatever their case: the last one's user is the first one's.
        {{{"alice@EXAMPLE.TEST", "alice"}, {"ALICE@example.test", "root"}},
         bad + "ALICE@example.test]: the daemon takes it for [alice@EXAMPLE.TEST], which maps to another user",
         "alice@EXAMPLE.TEST", "=[root]"},
        // Users whose names the daemon reads otherwise.
        {{{"svc@EXAMPLE.TEST", "$svc"}}, "nfs_id_map_set Bad value [$svc] for svc@EXAMPLE.TEST in [Static]",
         "svc@EXAMPLE.TEST", "absent"},
        {{{"svc@EXAMPLE.TEST", "'svc"}}, "nfs_id_map_set Bad value ['svc] for svc@EXAMPLE.TEST in [Static]",
         "svc@EXAMPLE.TEST", "absent"},
    };
    vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.line);
        IDMapPtr map = mapWith(&NFSIDMap::gssMethods, "static", c.pairs);
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_THAT(logged(), testing::ElementsAre(c.line));
        EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=old.test\n");

        std::string file = "[Translation]\nMethod=nsswitch\nGSS-Methods=static\n[Static]\n";
        for (const auto &[name, user] : c.pairs)
            file += name + "=" + user + "\n";
        vtest::writeFile(kConf, file);
        const std::string reads = c.peerReads == "absent" ? " absent" : c.peerReads;
        EXPECT_EQ(peerValues({{"Static", c.name}}), "Static." + c.name + reads + "\n");
        logged(); // the daemon's library logs its reading of the file written by hand
        vtest::writeFile(kConf, "[General]\nDomain=old.test\n");
    }

    const Pairs accepted = {{"a;b@EXAMPLE.TEST", "alice"}, {"c#d@EXAMPLE.TEST", "alice"},
                            {"e f@EXAMPLE.TEST", "alice"}, {"\"g@EXAMPLE.TEST\"", "alice"},
                            {"h\\@EXAMPLE.TEST", "root"}, {"k\\", "root"}, {"$x@EXAMPLE.TEST", "alice"},
                            {"'y@EXAMPLE.TEST", "alice"}, {"include@EXAMPLE.TEST", "alice"},
                            {"includes", "root"}, {"z]@EXAMPLE.TEST", "alice"},
                            // Names differing in case only, mapped to one user.
                            {"carol@EXAMPLE.TEST", "alice"}, {"CAROL@EXAMPLE.TEST", "alice"},
                            // A name left out (no such user) has no say.
                            {"dave@EXAMPLE.TEST", "ghost"}, {"DAVE@EXAMPLE.TEST", "root"}};
    IDMapPtr map = mapWith(&NFSIDMap::gssMethods, "static", accepted);
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    EXPECT_THAT(logged(), testing::IsEmpty());
    std::vector<std::pair<std::string, std::string>> keys;
    std::string expected;
    for (const auto &[key, value] : accepted) {
        if (value == "ghost")
            continue;
        keys.emplace_back("Static", key);
        expected += "Static." + key + "=[" + value + "]\n";
    }
    EXPECT_EQ(peerValues(keys), expected);
}

} // namespace
