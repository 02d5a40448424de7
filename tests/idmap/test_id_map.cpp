// ID-mapping settings: reading /etc/idmapd.conf into a record, writing a
// record as a whole file, releasing it.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;
using vtest::IDMapPtr;
using vtest::makeMap;
using vtest::MapTexts;
using vtest::Pairs;
using vtest::pairsOf;
using vtest::textsOf;

namespace {

// VEKONFSIDMapGet takes no path, so a test steers the read only by what it puts here.
// VEKONFSIDMapSet is given its path, and some tests below pass another one to keep this file out
// of play.
const char kConf[] = "/etc/idmapd.conf";
// What the read gives for keys it does not find, in the member order domain, nobody user, nobody
// group, method, GSS methods. The domain's default is an empty text, not an absent one: the
// comparison with MapTexts tells "" from nullopt.
const MapTexts kDefaults = {"", "guest", "users", "nsswitch", "static,vekomap"};

// As a person writes it, after the file this system's distribution ships.
const char kHandWritten[] = "[General]\n"
                            "\n"
                            "Verbosity = 0\n"
                            "Pipefs-Directory = /run/rpc_pipefs\n"
                            "# set your own domain here, if it differs from FQDN minus hostname\n"
                            "Domain = example.test\n"
                            "\n"
                            "[Mapping]\n"
                            "\n"
                            "Nobody-User = nobody\n"
                            "Nobody-Group = nogroup\n"
                            "\n"
                            "[Translation]\n"
                            "# Method = umich_ldap\n"
                            "Method = nsswitch,static\n"
                            "GSS-Methods = static\n"
                            "\n"
                            "[Static]\n"
                            "# someone@EXAMPLE.TEST = someone\n"
                            "alice@EXAMPLE.TEST = alice\n"
                            "nfs/host.example.test@EXAMPLE.TEST = root\n"
                            "\n"
                            "[UMICH_SCHEMA]\n"
                            "LDAP_server = ldap.example.test\n";

// Fixture of the tests for reading, writing and freeing a record. Expected log lines are compared
// as a whole list, so an extra message fails a test as surely as a missing one.
class IDMap : public vtest::SandboxTest {
protected:
    // The writer drops static entries whose value is neither root nor a user of the appliance, so
    // the names whose entries the tests expect in the file need accounts. "ghost" is left without
    // one on purpose. This runs once for the suite, so a test that disturbs /etc/passwd has to put
    // it back.
    static void SetUpTestSuite() { vtest::addUsers({"alice", "bob"}); }

    // Reads the record and hands its ownership to the caller. A fatal assertion cannot be used in
    // a function that returns a value, so a failed read is recorded here and null still comes
    // back: callers that go on to use the record assert again.
    static IDMapPtr get()
    {
        IDMapPtr map(VEKONFSIDMapGet());
        EXPECT_NE(map, nullptr);
        return map;
    }
    // The files beside a target whose names begin with its name, but its lock file: a left temporary file shows here.
    static std::vector<std::string> besideTarget(const std::string &dir, const std::string &name)
    {
        std::vector<std::string> out;
        // A temporary file is named after its target with six characters added, as in
        // idmapd.confAb12Cd, so matching the start of the name finds both the target and a
        // leftover. rfind with position 0 tries the match at the start alone. The lock file shares
        // the prefix but stays after a write, so it is not counted.
        for (const std::string &entry : vtest::listDirectory(dir))
            if (entry.rfind(name, 0) == 0 && !vtest::isLockFile(entry))
                out.push_back(entry);
        return out;
    }
};

// Blanks around '=' are not part of the key or value, commented lines do not count (the commented
// Method does not displace the real one), keys the record has no member for are passed over, and
// the section after [Static] adds no pairs.
TEST_F(IDMap, GetReadsAHandWrittenFile)
{
    vtest::writeFile(kConf, kHandWritten);
    IDMapPtr map = get();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(textsOf(map.get()), (MapTexts{"example.test", "nobody", "nogroup", "nsswitch,static", "static"}));
    EXPECT_EQ(pairsOf(map->staticMap),
              (Pairs{{"alice@EXAMPLE.TEST", "alice"}, {"nfs/host.example.test@EXAMPLE.TEST", "root"}}));
    EXPECT_THAT(logged(), IsEmpty());
}

// Each key falls back by itself: with Nobody-User present and Domain missing, only the latter
// takes its default. A key that is present with no value counts as found, so "Nobody-User=" gives
// "" and not "guest". A key counts only in its own section, which is why the last case yields
// nothing but defaults.
TEST_F(IDMap, GetFallsBackToDefaultsKeyByKey)
{
    const struct {
        const char *name;
        const char *content; // null: no file
        MapTexts texts;
        Pairs pairs;
    } cases[] = {
        {"missing file, as the daemon runs without one", nullptr, kDefaults, {}},
        {"none of the keys", "[General]\nVerbosity=0\n[Static]\nsvc@EXAMPLE.TEST=root\n", kDefaults,
         {{"svc@EXAMPLE.TEST", "root"}}},
        {"empty value is kept", "[Mapping]\nNobody-User=\nNobody-Group = staff\n",
         {"", "", "staff", "nsswitch", "static,vekomap"}, {}},
        {"no domain", "[General]\n[Mapping]\nNobody-User=nobody\n[Translation]\nMethod=static\nGSS-Methods=nsswitch\n",
         {"", "nobody", "users", "static", "nsswitch"}, {}},
        {"keys in the wrong section", "[General]\nNobody-User=nobody\n[Mapping]\nDomain=example.test\n", kDefaults, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file; otherwise the case with null content would read
        // whatever stood there before.
        vtest::removeFile(kConf);
        if (c.content)
            vtest::writeFile(kConf, c.content);
        IDMapPtr map = get();
        ASSERT_NE(map, nullptr);
        EXPECT_EQ(textsOf(map.get()), c.texts);
        // The map is there even when the file is missing or has no [Static] section: it is then
        // empty, not null.
        ASSERT_NE(map->staticMap, nullptr);
        EXPECT_EQ(pairsOf(map->staticMap), c.pairs);
    }
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(IDMap, GetFailsWhenTheStaticSectionCannotBeRead)
{
    // A missing file gives defaults, but one that is there and cannot be read must fail the whole
    // call. A directory brings that about: opening it for reading works, while reading from it
    // gives EISDIR.
    ASSERT_EQ(mkdir(kConf, 0755), 0); // opens, but cannot be read
    EXPECT_EQ(VEKONFSIDMapGet(), nullptr);
    // Taken right after the call, before anything else can set another error. Both log lines must
    // carry this same code.
    const int code = vtest::lastError();
    char fromStatic[160], fromGet[80];
    snprintf(fromStatic, sizeof fromStatic,
             "nfs_static_map_get Fail to get IDMAP configuration. szFile=[/etc/idmapd.conf], vekoerr=[0x%04X]", code);
    snprintf(fromGet, sizeof fromGet, "nfs_id_map_get VEKONFSStaticMapGet Failed, vekoerr=[0x%04X]", code);
    // The order is that of the failure: the static map's reader logs first, then the record's
    // reader, which gives up because of it.
    EXPECT_THAT(logged(), ElementsAre(fromStatic, fromGet));
}

TEST_F(IDMap, SetWritesTheLayoutByteForByte)
{
    const Pairs pairs = {
        {"alice@EXAMPLE.TEST", "alice"},
        {"ghost@EXAMPLE.TEST", "ghost"},  // no such user: left out
        {"svc@EXAMPLE.TEST", "root"},     // root is always written
        {"admin@EXAMPLE.TEST", "Root"},   // not root, not a user
        {"bob@OTHER.TEST", "bob"},
    };
    IDMapPtr map = makeMap({"example.test", "nobody", "nogroup", "nsswitch", "static,nsswitch"}, pairs);
    // Earlier content that must vanish: the write replaces the file and does not merge into it, so
    // Verbosity is gone afterwards.
    vtest::writeFile(kConf, "[General]\nVerbosity=3\n");
    // Of the five pairs three are written, in the order of the map. "ghost" has no account, and
    // "Root" shows that the exception for root minds case.
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    EXPECT_EQ(vtest::readFile(kConf), "[General]\n"
                                      "Domain=example.test\n"
                                      "[Mapping]\n"
                                      "Nobody-User=nobody\n"
                                      "Nobody-Group=nogroup\n"
                                      "[Translation]\n"
                                      "Method=nsswitch\n"
                                      "GSS-Methods=static,nsswitch\n"
                                      "[Static]\n"
                                      "alice@EXAMPLE.TEST=alice\n"
                                      "svc@EXAMPLE.TEST=root\n"
                                      "bob@OTHER.TEST=bob\n");
    // Leaving entries out is a matter of the file alone; the dropped pairs must still be in the
    // record.
    EXPECT_EQ(pairsOf(map->staticMap), pairs) << "the caller's map is not changed";
    struct stat st;
    ASSERT_EQ(stat(kConf, &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds. The mode
    // is checked because the target is a new file put in place by a rename, so it has the mode of
    // the temporary file.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_THAT(besideTarget("/etc", "idmapd.conf"), ElementsAre("idmapd.conf"));
    EXPECT_THAT(logged(), IsEmpty());
}

// Absent and empty texts are written alike. Domain is the one line left out when it has no value;
// the other four keys are written with nothing after '='. The section headings stay in each case,
// [Static] also when no entry survives the check against the users.
TEST_F(IDMap, SetWritesEveryFixedLineWhateverTheRecordLacks)
{
    const std::string fixed = "[General]\n[Mapping]\nNobody-User=\nNobody-Group=\n[Translation]\nMethod=\n"
                              "GSS-Methods=\n[Static]\n";
    const std::string noDomain = "[General]\n[Mapping]\nNobody-User=guest\nNobody-Group=users\n[Translation]\n"
                                 "Method=nsswitch\nGSS-Methods=static\n[Static]\n";
    const struct {
        const char *name;
        MapTexts texts;
        std::optional<Pairs> pairs;
        std::string file;
    } cases[] = {
        {"every member absent", {}, std::nullopt, fixed},
        {"empty texts, empty map", {"", "", "", "", ""}, Pairs{}, fixed},
        {"absent domain", {std::nullopt, "guest", "users", "nsswitch", "static"}, std::nullopt, noDomain},
        {"empty domain, only unknown users", {"", "guest", "users", "nsswitch", "static"},
         Pairs{{"ghost@EXAMPLE.TEST", "ghost"}}, noDomain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        IDMapPtr map = makeMap(c.texts, c.pairs);
        ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
        EXPECT_EQ(vtest::readFile(kConf), c.file);
    }
}

TEST_F(IDMap, ReadAndWriteBackKeepsOnlyTheLayout)
{
    // Adds a second [Mapping] section. Its empty Nobody-User replaces the "nobody" of the first,
    // while Nobody-Group, which it does not repeat, keeps "nogroup": sections of one name are read
    // together and the later value counts.
    vtest::writeFile(kConf, std::string(kHandWritten) + "[Mapping]\nNobody-User=\n");
    IDMapPtr map = get();
    ASSERT_NE(map, nullptr);
    // What the record has no place for is lost here: comments, Verbosity, Pipefs-Directory and the
    // [UMICH_SCHEMA] section.
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    const std::string written = "[General]\n"
                                "Domain=example.test\n"
                                "[Mapping]\n"
                                "Nobody-User=\n"
                                "Nobody-Group=nogroup\n"
                                "[Translation]\n"
                                "Method=nsswitch,static\n"
                                "GSS-Methods=static\n"
                                "[Static]\n"
                                "alice@EXAMPLE.TEST=alice\n"
                                "nfs/host.example.test@EXAMPLE.TEST=root\n";
    EXPECT_EQ(vtest::readFile(kConf), written);
    // The cycle is stable: the written file reads as the same record.
    IDMapPtr again = get();
    ASSERT_NE(again, nullptr);
    // The empty Nobody-User is the delicate one: it has to be written as "Nobody-User=", since a
    // line left out would read back as the default "guest".
    EXPECT_EQ(textsOf(again.get()), textsOf(map.get()));
    EXPECT_EQ(pairsOf(again->staticMap), pairsOf(map->staticMap));
}

// The limit comes from the temporary name, the path plus six characters: 57 + 6 = 63, which with
// the closing NUL fills 64 bytes. One character more does not fit.
TEST_F(IDMap, SetPathOfAtMost57Characters)
{
    IDMapPtr map = makeMap(kDefaults, Pairs{});
    // 5 characters of "/tmp/", 40 of the directory's name and 12 of "/idmapd.conf" make 57; the
    // next path has 41 in the middle and so 58.
    const std::string fits = "/tmp/" + std::string(40, 'd') + "/idmapd.conf";
    const std::string tooLong = "/tmp/" + std::string(41, 'e') + "/idmapd.conf";
    ASSERT_EQ(fits.size(), 57u);
    // The first 45 characters are the directory without its slash, and 46 for the longer path.
    // Both directories must exist, so that the length alone decides.
    ASSERT_EQ(mkdir(fits.substr(0, 45).c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tooLong.substr(0, 46).c_str(), 0755), 0);

    EXPECT_EQ(VEKONFSIDMapSet(fits.c_str(), map.get()), 0);
    EXPECT_EQ(vtest::readFile(fits), "[General]\n[Mapping]\nNobody-User=guest\nNobody-Group=users\n[Translation]\n"
                                     "Method=nsswitch\nGSS-Methods=static,vekomap\n[Static]\n");
    EXPECT_THAT(logged(), IsEmpty());

    EXPECT_EQ(VEKONFSIDMapSet(tooLong.c_str(), map.get()), -1);
    // Not even a lock file is left in the directory, unlike after a write that fails later.
    EXPECT_THAT(vtest::listDirectory(tooLong.substr(0, 46)), IsEmpty());
    // The logged name is the cut one: 58 + 6 = 64 characters, of which 63 remain, so it ends in
    // five X instead of six.
    EXPECT_THAT(logged(), ElementsAre("nfs_id_map_set failed to open " + (tooLong + "XXXXXX").substr(0, 63) +
                                      ", errno=" + strerror(ENAMETOOLONG)));
}

// A null path, an empty path and a null record set the error but log nothing, unlike refused
// texts, which do log a line.
TEST_F(IDMap, SetBadArguments)
{
    IDMapPtr map = makeMap(kDefaults, Pairs{});
    const struct {
        const char *path;
        const NFSIDMap *map;
    } cases[] = {{nullptr, map.get()}, {"", map.get()}, {kConf, nullptr}};
    for (const auto &c : cases) {
        // Without this the code left by the case before would pass for that of this one.
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(c.path, c.map), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_id_map_set");
    }
    // The last case names this path with a null record, so a file here would mean that it was
    // opened before the arguments were checked.
    EXPECT_FALSE(vtest::exists(kConf));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(IDMap, SetRefusesTextsThatWouldBreakTheFile)
{
    // Entries for unknown users are dropped before their texts are judged, so the value with a tab
    // needs an account of that name for its refusal to be seen.
    vtest::addUsers({"tab\tuser"});
    const MapTexts good = {"example.test", "guest", "users", "nsswitch", "static"};
    const Pairs goodPairs = {{"alice@EXAMPLE.TEST", "alice"}};
    // Replaces one text of a record that would otherwise be accepted, so that text alone can be
    // the reason for the refusal. The record is malloc'd and released by VEKONFSIDMapFree, hence
    // free() and strdup() for its members.
    auto with = [&](char *NFSIDMap::*member, const char *text) {
        IDMapPtr map = makeMap(good, goodPairs);
        free(map.get()->*member);
        map.get()->*member = strdup(text);
        return map;
    };
    // The bad pair comes after a good one, so a refusal has to hold back the entry before it as
    // well.
    auto withPair = [&](const char *key, const char *value) {
        Pairs pairs = goodPairs;
        pairs.emplace_back(key, value);
        return makeMap(good, pairs);
    };
    // A static value is reported in the same form as a setting, with the entry's key as the name
    // and Static as the section.
    auto setting = [](const char *text, const char *key, const char *section) {
        return "nfs_id_map_set Bad value [" + std::string(text) + "] for " + key + " in [" + section + "]";
    };
    // A bad static key has its own message, which names neither the value nor the section.
    auto name = [](const char *key) { return "nfs_id_map_set Bad static name [" + std::string(key) + "]"; };
    // The bad keys are paired with root or alice, as with an unknown user the entry would be
    // dropped and the write would succeed. The texts are expected in the log as they are, control
    // characters and line feeds included.
    const struct {
        const char *name;
        IDMapPtr map;
        std::string line; // what the refusal logs
    } refused[] = {
        {"section injected by the domain", with(&NFSIDMap::domain, "example.test\n[Static]\nevil@X=root"),
         setting("example.test\n[Static]\nevil@X=root", "Domain", "General")},
        {"line feed", with(&NFSIDMap::nobodyUser, "guest\nNobody-Group=root"),
         setting("guest\nNobody-Group=root", "Nobody-User", "Mapping")},
        {"carriage return", with(&NFSIDMap::nobodyGroup, "users\r"), setting("users\r", "Nobody-Group", "Mapping")},
        {"tab", with(&NFSIDMap::method, "nsswitch\t"), setting("nsswitch\t", "Method", "Translation")},
        {"other control character", with(&NFSIDMap::gssMethods, "static\x01"),
         setting("static\x01", "GSS-Methods", "Translation")},
        {"delete", with(&NFSIDMap::domain, "example\x7f"), setting("example\x7f", "Domain", "General")},
        {"line break in a static key", withPair("evil@X\nmallory@EXAMPLE.TEST", "root"),
         name("evil@X\nmallory@EXAMPLE.TEST")},
        {"'=' in a static key", withPair("a=b@EXAMPLE.TEST", "root"), name("a=b@EXAMPLE.TEST")},
        {"static key opening a section", withPair("[Translation]", "root"), name("[Translation]")},
        {"control character in a static value", withPair("tab@EXAMPLE.TEST", "tab\tuser"),
         setting("tab\tuser", "tab@EXAMPLE.TEST", "Static")},
        // Read otherwise by the daemon: a joined line, a quoted text, a comment.
        {"value ending in a backslash", with(&NFSIDMap::domain, "example.test\\"),
         setting("example.test\\", "Domain", "General")},
        {"value opening a quote", with(&NFSIDMap::nobodyUser, "\"guest"), setting("\"guest", "Nobody-User", "Mapping")},
        {"value holding a comment", with(&NFSIDMap::method, "nsswitch #x"),
         setting("nsswitch #x", "Method", "Translation")},
        // Dropped as comments or trimmed when read back.
        {"static key opening a comment", withPair("#old@EXAMPLE.TEST", "alice"), name("#old@EXAMPLE.TEST")},
        {"static key opening with ';'", withPair(";old@EXAMPLE.TEST", "alice"), name(";old@EXAMPLE.TEST")},
        {"static key with a leading blank", withPair(" alice@EXAMPLE.TEST", "alice"), name(" alice@EXAMPLE.TEST")},
        {"static key with a trailing blank", withPair("alice@EXAMPLE.TEST ", "root"), name("alice@EXAMPLE.TEST ")},
    };
    vtest::writeFile(kConf, "old\n");
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        vtest::clearError();
        EXPECT_EQ(VEKONFSIDMapSet(kConf, c.map.get()), -1);
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_id_map_set");
        // Each round expects its own line alone, which works because logged() hands over what was
        // logged since the call before.
        EXPECT_THAT(logged(), ElementsAre(c.line));
        EXPECT_EQ(vtest::readFile(kConf), "old\n");
        EXPECT_THAT(besideTarget("/etc", "idmapd.conf"), ElementsAre("idmapd.conf"));
    }

    // Only what is written counts: a dropped entry is no reason to refuse, and '[' inside a key is harmless.
    IDMapPtr accepted = makeMap(good, Pairs{{"bad\n@EXAMPLE.TEST", "ghost"}, {"a[b@EXAMPLE.TEST", "root"}});
    // The key with the line feed belongs to "ghost" and is dropped unjudged; with root as its
    // value it would be refused, as in the table above. '[' opens a section only at the start of a
    // line, so "a[b" passes where "[Translation]" does not.
    EXPECT_EQ(VEKONFSIDMapSet(kConf, accepted.get()), 0);
    EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=example.test\n[Mapping]\nNobody-User=guest\n"
                                      "Nobody-Group=users\n[Translation]\nMethod=nsswitch\nGSS-Methods=static\n"
                                      "[Static]\na[b@EXAMPLE.TEST=root\n");
}

TEST_F(IDMap, SetWithoutUsersChangesNothing)
{
    // Without the account file the users cannot be listed. The write must then fail, even though
    // its only entry maps to root, which needs no account.
    ASSERT_EQ(rename("/etc/passwd", "/etc/passwd.away"), 0);
    vtest::writeFile(kConf, "old\n");
    IDMapPtr map = makeMap(kDefaults, Pairs{{"svc@EXAMPLE.TEST", "root"}});
    EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
    // Saved before the rename and the checks below, which might change the error.
    const int code = vtest::lastError();
    // Put back before the results are checked, as later tests need the accounts. Between the two
    // renames there are only checks that do not end the test, so this line is reached even when
    // the write wrongly succeeds.
    ASSERT_EQ(rename("/etc/passwd.away", "/etc/passwd"), 0);
    EXPECT_NE(code, 0);
    char expected[80];
    // The two blanks before VLIBUserEnum belong to the message and are compared too.
    snprintf(expected, sizeof expected, "nfs_id_map_set  VLIBUserEnum failed, vekoerr=[0x%04X]", code);
    EXPECT_THAT(logged(), ElementsAre(expected));
    EXPECT_EQ(vtest::readFile(kConf), "old\n");
    EXPECT_THAT(besideTarget("/etc", "idmapd.conf"), ElementsAre("idmapd.conf"));
}

TEST_F(IDMap, SetFailingRenameRemovesTheTemporaryFile)
{
    // A directory with content cannot be replaced by a file.
    vtest::writeFile("/tmp/rn/idmapd.conf/keep", "kept\n");
    IDMapPtr map = makeMap(kDefaults, Pairs{});
    // The new content is written in full to the temporary file, and only the last step, the rename
    // over the target, fails. That leaves a complete temporary file for the writer to remove.
    EXPECT_EQ(VEKONFSIDMapSet("/tmp/rn/idmapd.conf", map.get()), -1);
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_id_map_set failed to rename /tmp/rn/idmapd\\.conf[A-Za-z0-9]{6} "
                                                   "to /tmp/rn/idmapd\\.conf, errno=" +
                                                   std::string(strerror(EISDIR)))));
    // The whole directory is compared: the temporary file is gone, while the lock file stays, as
    // it does after other writes.
    EXPECT_THAT(vtest::listDirectory("/tmp/rn"), ElementsAre("idmapd.conf", "idmapd.conf.lock"));
    EXPECT_EQ(vtest::readFile("/tmp/rn/idmapd.conf/keep"), "kept\n");
}

TEST_F(IDMap, SetOnAFullDiskLeavesTheTargetAlone)
{
    ASSERT_EQ(mkdir("/tmp/full", 0755), 0);
    // A small file system of its own can be filled without touching the rest of the sandbox. The
    // old file is written before the filler, while there is still room for it.
    ASSERT_EQ(mount("full", "/tmp/full", "tmpfs", 0, "size=64k"), 0) << strerror(errno);
    vtest::writeFile("/tmp/full/idmapd.conf", "old\n");
    {
        FILE *filler = fopen("/tmp/full/filler", "w");
        ASSERT_NE(filler, nullptr);
        // Unbuffered, each fwrite reaches the file system at once and comes up short when it is
        // full. With a buffer the blocks could seem written and the failure show only at fclose.
        setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        // Writes blocks of 4096 bytes until one does not fit; the body is empty because the
        // condition does the work.
        while (fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        fclose(filler);
    }
    IDMapPtr map = makeMap(kDefaults, Pairs{{"svc@EXAMPLE.TEST", "root"}});
    EXPECT_EQ(VEKONFSIDMapSet("/tmp/full/idmapd.conf", map.get()), -1);
    // The message names the write, not the opening: on the full file system the temporary file can
    // still be created, but its content finds no room.
    EXPECT_THAT(logged(), ElementsAre(MatchesRegex("nfs_id_map_set failed to write /tmp/full/idmapd\\.conf[A-Za-z0-9]{6}, "
                                                   "errno=" +
                                                   std::string(strerror(ENOSPC)))));
    EXPECT_EQ(vtest::readFile("/tmp/full/idmapd.conf"), "old\n");
    // The filler is still there, so the space was short throughout; the temporary file is not, and
    // the lock file remains.
    EXPECT_THAT(vtest::listDirectory("/tmp/full"), ElementsAre("filler", "idmapd.conf", "idmapd.conf.lock"));
    // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file in
    // it open.
    umount2("/tmp/full", MNT_DETACH);
}

// Null, a record with no member set, one with some members and a hash, and one made by the library
// itself. release() gives up the pointer before each call, as the deleter of IDMapPtr calls the
// same function and would free the record a second time.
TEST_F(IDMap, FreeReleasesWhatIsPresent)
{
    VEKONFSIDMapFree(nullptr);
    VEKONFSIDMapFree(makeMap({}, std::nullopt).release());
    VEKONFSIDMapFree(makeMap({"example.test", std::nullopt, "users", std::nullopt, std::nullopt}, Pairs{{"a", "b"}})
                         .release());
    IDMapPtr map = get(); // the sanitizer build tells of anything left
    ASSERT_NE(map, nullptr);
    VEKONFSIDMapFree(map.release());
}

} // namespace
