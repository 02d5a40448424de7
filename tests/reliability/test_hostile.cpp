// Input that tries to widen access or to break a file: refused with a clear
// error and nothing written. Texts longer than a fixed-size field: cut to
// the field, never written past it (the ASan build checks the latter).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "reliability_test.h"
#include "vekocore.h"

using namespace rtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Hostile : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
    }
};

struct Refused {
    const char *name;
    std::function<int()> call;
    int result;
    int error;                 // the error state afterwards
    std::vector<std::string> lines; // what is logged
};

int setClient(const std::string &client)
{
    return VEKONFSRuleExtSet(kVeko, "/volume1/a", ruleExt("/volume1/a", {"10.0.0.1", client}).get());
}

std::string clientLine(const std::string &client)
{
    return "nfs_internal_lib Bad client specification [" + client + "] for /volume1/a";
}

int setIdmap(const char *domain, const char *key, const char *value)
{
    NFSIDMap *map = VEKONFSIDMapGet();
    free(map->domain);
    map->domain = strdup(domain);
    if (key)
        VLIBCSzHashSetValue(&map->staticMap, key, value);
    int r = VEKONFSIDMapSet(kIdmapd, map);
    VEKONFSIDMapFree(map);
    return r;
}

TEST_F(Hostile, InputThatWouldWidenAccessOrBreakAFileIsRefused)
{
    const Refused cases[] = {
        // Client texts: each would end the client or the line, or start a comment or default options.
        {"blank", [] { return setClient("10.0.0.2 *"); }, -1, ERR_PARAM_INVALID, {clientLine("10.0.0.2 *")}},
        {"line feed", [] { return setClient("10.0.0.2\n/ *"); }, -1, ERR_PARAM_INVALID, {clientLine("10.0.0.2\n/ *")}},
        {"tab", [] { return setClient("a\t*"); }, -1, ERR_PARAM_INVALID, {clientLine("a\t*")}},
        {"carriage return", [] { return setClient("a\r"); }, -1, ERR_PARAM_INVALID, {clientLine("a\r")}},
        {"opening parenthesis", [] { return setClient("*(rw,no_root_squash)"); }, -1, ERR_PARAM_INVALID,
         {clientLine("*(rw,no_root_squash)")}},
        {"closing parenthesis", [] { return setClient("a)b"); }, -1, ERR_PARAM_INVALID, {clientLine("a)b")}},
        {"number sign", [] { return setClient("#a"); }, -1, ERR_PARAM_INVALID, {clientLine("#a")}},
        {"double quote", [] { return setClient("\"a b\""); }, -1, ERR_PARAM_INVALID, {clientLine("\"a b\"")}},
        {"backslash", [] { return setClient("a\\040*"); }, -1, ERR_PARAM_INVALID, {clientLine("a\\040*")}},
        {"empty", [] { return setClient(""); }, -1, ERR_PARAM_INVALID, {clientLine("")}},
        {"leading dash", [] { return setClient("-rw,no_root_squash"); }, -1, ERR_PARAM_INVALID,
         {clientLine("-rw,no_root_squash")}},
        {"delete character", [] { return setClient("a\x7f"); }, -1, ERR_PARAM_INVALID, {clientLine("a\x7f")}},
        {"basic rule", [] { return VEKONFSRuleSetAll("/volume1/a", rule("/volume1/a", {"a b"}).get()); }, -1,
         ERR_PARAM_INVALID, {"nfs_internal_lib Bad client specification [a b] for /volume1/a"}},
        // Share paths that leave the volume.
        {"target with ..", [] { return VEKONFSRuleExtSet(kVeko, "/volume1/../etc", ruleExt("/volume1/../etc", {"h"}).get()); },
         -1, ERR_PARAM_INVALID, {"nfs_internal_lib Bad paramters: szTarget=/volume1/../etc"}},
        {"target ending in ..", [] { return VEKONFSRuleRemove(kVeko, "/volume1/a/.."); }, -1, ERR_PARAM_INVALID,
         {"nfs_internal_lib Bad paramters: szTarget=/volume1/a/.."}},
        {"rule path with ..", [] { return VEKONFSRuleExtSetAll("/volume1/a", ruleExt("/volume1/a/../../etc", {"h"}).get()); },
         -1, ERR_PARAM_INVALID, {"nfs_internal_lib Bad paramters: szTarget=/volume1/a"}},
        {"new path with ..", [] { return VEKONFSRuleChangePath(kExports, "/volume1/a", "/volume1/a/../../etc"); }, -1,
         ERR_PARAM_INVALID, {"nfs_rule_changepath Bad paramters: szTarget=/volume1/a/../../etc"}},
        // ID-mapping texts that would add lines or sections.
        {"domain with a line feed", [] { return setIdmap("x\n[Static]\nevil@X=root", nullptr, nullptr); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad value [x\n[Static]\nevil@X=root] for Domain in [General]"}},
        {"static key with a line feed", [] { return setIdmap("example.com", "a@X\n[General]", "root"); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad static name [a@X\n[General]]"}},
        {"static key with =", [] { return setIdmap("example.com", "a@X=root\nb", "root"); }, -1, ERR_PARAM_INVALID,
         {"nfs_id_map_set Bad static name [a@X=root\nb]"}},
        {"static key opening a section", [] { return setIdmap("example.com", "[General]", "root"); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad static name [[General]]"}},
        // ID-mapping texts that the daemon reads otherwise than they are written.
        {"domain ending in a backslash", [] { return setIdmap("example.com\\", nullptr, nullptr); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad value [example.com\\] for Domain in [General]"}},
        {"domain opening a quote", [] { return setIdmap("\"example.com", nullptr, nullptr); }, -1, ERR_PARAM_INVALID,
         {"nfs_id_map_set Bad value [\"example.com] for Domain in [General]"}},
        {"static key opening a comment", [] { return setIdmap("example.com", ";a@X", "root"); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad static name [;a@X]"}},
        {"static key with a trailing blank", [] { return setIdmap("example.com", "a@X ", "root"); }, -1,
         ERR_PARAM_INVALID, {"nfs_id_map_set Bad static name [a@X ]"}},
        // Realms that would add lines to krb5.conf.
        {"realm with a line feed", [] { return VEKONFSCreateKrb5Conf("EXAMPLE.COM\n[realms]\nX = {"); }, -1,
         ERR_PARAM_INVALID, {}},
        {"realm with a blank", [] { return VEKONFSCreateKrb5Conf("EXAMPLE.COM kdc"); }, -1, ERR_PARAM_INVALID, {}},
        // Realms that libkrb5 cannot read back.
        {"empty realm", [] { return VEKONFSCreateKrb5Conf(""); }, -1, ERR_PARAM_INVALID, {}},
        {"realm opening a group", [] { return VEKONFSCreateKrb5Conf("{"); }, -1, ERR_PARAM_INVALID, {}},
        {"realm opening a quote", [] { return VEKONFSCreateKrb5Conf("\"EXAMPLE.COM"); }, -1, ERR_PARAM_INVALID, {}},
        // Keytab paths whose line breaks klist would print into its listing.
        {"import path with a line feed",
         [] { return VEKONFSKeytabImport("/tmp/upload\nKVNO Principal\n----\n   9 nfs/forged.host@EVIL.ORG (x)"); },
         -1, ERR_PARAM_INVALID, {}},
        {"validate path with a line feed", [] { return VEKONFSKeytabValidate("/tmp/upload\n"); }, -1,
         ERR_PARAM_INVALID, {}},
        // Keytab paths that look like options of klist or cp are files.
        {"validate -V", [] { return VEKONFSKeytabValidate("-V"); }, -1, ERR_EXEC_FAILED, {}},
        {"import --version", [] { return VEKONFSKeytabImport("--version"); }, -2, ERR_EXEC_FAILED, {}},
        {"import -r", [] { return VEKONFSKeytabImport("-r"); }, -2, ERR_EXEC_FAILED, {}},
    };
    for (const Refused &c : cases) {
        SCOPED_TRACE(c.name);
        furnish();
        const Files before = snapshot();
        const std::vector<std::string> etc = listWithoutLocks("/etc"), nfs = listWithoutLocks("/etc/nfs");
        vtest::clearError();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(vtest::lastError(), c.error);
        EXPECT_EQ(logged(), c.lines);
        EXPECT_EQ(difference(before, snapshot()), "");
        EXPECT_EQ(listWithoutLocks("/etc"), etc);
        EXPECT_EQ(listWithoutLocks("/etc/nfs"), nfs);
    }
}

// A static entry whose value holds a line break names no user: it is left
// out of the file, and nothing of it is written.
TEST_F(Hostile, StaticValueWithALineBreakIsLeftOut)
{
    ASSERT_EQ(setIdmap("example.com", "a@X", "root\n[General]\nDomain=evil"), 0);
    const std::string written = vtest::readFile(kIdmapd);
    EXPECT_EQ(written.find("evil"), std::string::npos) << written;
    EXPECT_EQ(written.find("a@X"), std::string::npos) << written;
}

// ---- Long texts -------------------------------------------------------------

// A program put in place of another until the end of the scope.
class Replaced {
public:
    Replaced(std::string path, const std::string &script) : path_(std::move(path))
    {
        EXPECT_EQ(rename(path_.c_str(), (path_ + ".real").c_str()), 0);
        vtest::writeFile(path_, script, 0755);
    }
    ~Replaced() { rename((path_ + ".real").c_str(), path_.c_str()); }
    Replaced(const Replaced &) = delete;
    Replaced &operator=(const Replaced &) = delete;

private:
    std::string path_;
};

TEST_F(Hostile, LongTextsAreCutToTheirFields)
{
    const std::string longPath = "/volume1/" + std::string(990, 'p');
    const std::string longClient = std::string(3000, 'c') + ".example.com";

    // A client word longer than the server's tools read ends the table for
    // them, and for the reader too.
    vtest::writeFile(kVeko, tableOf({longPath}, longClient));
    NFSRuleExt *rule = nullptr;
    EXPECT_EQ(VEKONFSRuleExtGet(kVeko, longPath.c_str(), &rule), 0);

    // A table path of 999 bytes reads back cut to 507 bytes.
    const std::string client = std::string(400, 'c') + ".example.com";
    vtest::writeFile(kVeko, tableOf({longPath}, client));
    ASSERT_EQ(VEKONFSRuleExtGet(kVeko, longPath.c_str(), &rule), 1);
    RuleExtPtr owned(rule);
    EXPECT_EQ(std::string(rule->path), longPath.substr(0, NFS_PATH_SIZE - 1));
    EXPECT_EQ(std::string(rule->clients->client), client);
    NFSRule *basic = nullptr;
    ASSERT_EQ(VEKONFSRuleGet(kVeko, longPath.c_str(), &basic), 1);
    vekonfs::RulePtr ownedBasic(basic);
    EXPECT_EQ(std::string(basic->clients->client), client);

    // A client whose written word the server's tools could not read back is
    // refused; the longest path the field holds and a long client that fits
    // are written whole and read back.
    const std::string fullPath = "/volume1/" + std::string(NFS_PATH_SIZE - 1 - 9, 'f');
    EXPECT_EQ(VEKONFSRuleExtSet(kVeko, fullPath.c_str(),
                                ruleExt(fullPath, {std::string(NFS_CLIENT_SIZE - 1, 'h')}).get()),
              -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    const std::string fullClient = std::string(400, 'h');
    // The long client above could not be copied back into a readable table either.
    vtest::removeFile(kVeko);
    ASSERT_EQ(VEKONFSRuleExtSet(kVeko, fullPath.c_str(), ruleExt(fullPath, {fullClient}).get()), 0);
    NFSRuleExt *back = nullptr;
    ASSERT_EQ(VEKONFSRuleExtGet(kVeko, fullPath.c_str(), &back), 1);
    RuleExtPtr ownedBack(back);
    EXPECT_EQ(describe(back), describe(ruleExt(fullPath, {fullClient}).get()));

    // A new path beyond the field is cut to it in the moved rule.
    const std::string newPath = "/volume1/a/" + std::string(700, 'n');
    ASSERT_EQ(VEKONFSRuleChangePath(kExports, "/volume1/a", newPath.c_str()), 0);
    NFSRuleExt *moved = nullptr;
    ASSERT_EQ(VEKONFSRuleExtGet(kExports, newPath.substr(0, NFS_PATH_SIZE - 1).c_str(), &moved), 1);
    RuleExtPtr ownedMoved(moved);

    // A share path beyond the field in a lookup by GUID.
    const std::string sharePath = "/volumeUSB1/" + std::string(5000, 's');
    const NFSShareMapKey key = {"usb", sharePath.c_str(), "GUID-USB"};
    NFSRuleExt *byGuid = nullptr;
    ASSERT_EQ(VEKONFSRuleGetByGUID(&key, &byGuid), 1);
    RuleExtPtr ownedByGuid(byGuid);
    EXPECT_EQ(std::string(byGuid->path), sharePath.substr(0, NFS_PATH_SIZE - 1));

    // A principal of 2000 characters in the settings file.
    const std::string principal = "nfs/" + std::string(2000, 'k') + "@EXAMPLE.COM";
    ASSERT_EQ(VLIBCFileSetKeyValue(kServiceConf, "kerberos_principal", principal.c_str(), 0), 0);
    NFSConf conf;
    ASSERT_EQ(VEKONFSConfGet(&conf), 0);
    EXPECT_EQ(std::string(conf.kerberosPrincipal), principal.substr(0, NFS_CONF_VALUE_SIZE - 1));

    // ID-mapping values beyond the 512-byte read buffer.
    const std::string domain(3000, 'd');
    vtest::writeFile(kIdmapd, "[General]\nDomain=" + domain + "\n");
    NFSIDMap *map = VEKONFSIDMapGet();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(std::string(map->domain), domain.substr(0, 511));
    VEKONFSIDMapFree(map);

    // A listing with a principal and an encryption type beyond their fields.
    const std::string keyPrincipal = "nfs/" + std::string(1500, 'q') + "@EXAMPLE.COM";
    const std::string enctype = std::string(200, 'e');
    {
        vtest::writeFile("/tmp/listing", "Keytab name: FILE:x\nKVNO Principal\n----\n   7 " + keyPrincipal + " (" +
                                             enctype + ")\n");
        Replaced klist("/usr/bin/klist", "#!/bin/sh\ncat /tmp/listing\n");
        NFSKeytabEntry *head = nullptr;
        ASSERT_EQ(VEKONFSKeytabInfoGet("/tmp/any.keytab", &head), 0);
        ASSERT_NE(head, nullptr);
        EXPECT_EQ(head->kvno, 7);
        EXPECT_EQ(std::string(head->principal), keyPrincipal.substr(0, NFS_PRINCIPAL_SIZE - 1));
        EXPECT_EQ(std::string(head->enctype), enctype.substr(0, NFS_ENCTYPE_SIZE - 1));
        VEKONFSKeytabInfoFree(head);
        // A small buffer receives the principal's beginning.
        char small[8];
        memset(small, 'Z', sizeof small);
        ASSERT_EQ(VEKONFSKeytabPrincipalGet("/tmp/any.keytab", small, 5), 0);
        EXPECT_STREQ(small, "nfs/");
        EXPECT_EQ(small[5], 'Z');
    }

    // Table paths whose temporary name would not fit are refused, nothing made.
    const std::string longTable = "/etc/" + std::string(60, 't');
    NFSIDMap empty = {};
    EXPECT_EQ(VEKONFSIDMapSet(longTable.c_str(), &empty), -1);
    EXPECT_EQ(VEKONFSRuleRemove(longTable.c_str(), "/volume1/a"), -1);
    for (const std::string &name : listDirectory("/etc"))
        EXPECT_NE(name.rfind(std::string(20, 't'), 0), 0u) << name;
    logged();
}

} // namespace
