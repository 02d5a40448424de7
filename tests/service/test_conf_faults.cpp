// Service settings file: key/value failures at a chosen key, and the order of the keys.
//
// This program puts its own VLIBCFileGetKeyValue and VLIBCFileSetKeyValue in
// front of the platform's: they note every key and fail at the one chosen,
// which the platform cannot do for a single key of a readable file.
#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

std::vector<std::string> g_keys; // keys asked for, in order
std::string g_failKey;            // the key whose call fails

template <typename Fn> Fn platform(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

bool failsNow(const char *key)
{
    g_keys.push_back(key ? key : "");
    if (g_failKey.empty() || g_failKey != key)
        return false;
    VLIBCErrSetEx(ERR_FILE_READ, "vekocore", 1);
    return true;
}

} // namespace

extern "C" int VLIBCFileGetKeyValue(const char *file, const char *key, char *buf, int size, int flags)
{
    using Fn = int (*)(const char *, const char *, char *, int, int);
    static const Fn real = platform<Fn>("VLIBCFileGetKeyValue");
    return failsNow(key) ? -1 : real(file, key, buf, size, flags);
}

extern "C" int VLIBCFileSetKeyValue(const char *file, const char *key, const char *value, int flags)
{
    using Fn = int (*)(const char *, const char *, const char *, int);
    static const Fn real = platform<Fn>("VLIBCFileSetKeyValue");
    return failsNow(key) ? -1 : real(file, key, value, flags);
}

namespace {

const char kConf[] = "/etc/nfs/veko_nfs_conf";

const std::vector<std::string> kReadOrder = {"udp_read_size",       "udp_write_size",         "kerberos_principal",
                                             "nfsv4_enable",        "nfs_unix_pri_enable",    "nfs_custom_port_enable",
                                             "statd_port",          "nlm_port"};
const std::vector<std::string> kWriteOrder = {"udp_write_size",      "udp_read_size", "statd_port",
                                              "nlm_port",            "nfsv4_enable",  "nfs_unix_pri_enable",
                                              "nfs_custom_port_enable"};

class ConfFaults : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        g_failKey.clear();
        // A full file whose values all differ from the defaults.
        for (const auto &[key, value] : std::vector<std::pair<const char *, const char *>>{
                 {"udp_read_size", "8192"},
                 {"udp_write_size", "16384"},
                 {"kerberos_principal", "nfs/nas@REALM"},
                 {"nfsv4_enable", "yes"},
                 {"nfs_unix_pri_enable", "0"},
                 {"nfs_custom_port_enable", "yes"},
                 {"statd_port", "662"},
                 {"nlm_port", "4045"}})
            ASSERT_GE(VLIBCFileSetKeyValue(kConf, key, value, 0), 0);
        g_keys.clear();
        vtest::clearError();
    }
    void TearDown() override
    {
        g_failKey.clear();
        SandboxTest::TearDown();
    }

    static std::string value(const char *key)
    {
        char buf[NFS_CONF_VALUE_SIZE] = {0};
        return VLIBCFileGetKeyValue(kConf, key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
    }
};

TEST_F(ConfFaults, KeysAreReadAndWrittenInTheirOrder)
{
    NFSConf c;
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_EQ(g_keys, kReadOrder);
    g_keys.clear();
    ASSERT_EQ(VEKONFSConfSet(&c), 0);
    EXPECT_EQ(g_keys, kWriteOrder);
}

// Every key's read error fails the whole read: fields of the keys read before
// it are filled, the rest of the record is untouched.
class ConfReadError : public ConfFaults, public testing::WithParamInterface<size_t> {};

TEST_P(ConfReadError, FailsTheReadAndKeepsTheRest)
{
    const size_t failAt = GetParam();
    g_failKey = kReadOrder[failAt];

    NFSConf c;
    memset(&c, 0, sizeof c);
    c.udpReadSize = c.udpWriteSize = c.nfsv4Enable = c.unixPriEnable = c.customPortEnable = c.statdPort =
        c.nlmPort = -77;
    strcpy(c.kerberosPrincipal, "untouched");

    EXPECT_EQ(VEKONFSConfGet(&c), -1);
    EXPECT_THAT(logged(), testing::ElementsAre("nfs_veko_conf_get VLIBCFileGetKeyValue failed, "
                                               "szFile=[/etc/nfs/veko_nfs_conf], szKey=[" +
                                               g_failKey + "], vekoerr=[0x0A00]"));
    EXPECT_EQ(vtest::lastError(), ERR_FILE_READ); // left as the platform set it
    EXPECT_EQ(g_keys, std::vector<std::string>(kReadOrder.begin(), kReadOrder.begin() + failAt + 1));

    auto read = [&](size_t key) { return key < failAt; }; // keys in reading order
    EXPECT_EQ(c.udpReadSize, read(0) ? 8192 : -77);
    EXPECT_EQ(c.udpWriteSize, read(1) ? 16384 : -77);
    EXPECT_STREQ(c.kerberosPrincipal, read(2) ? "nfs/nas@REALM" : "untouched");
    EXPECT_EQ(c.nfsv4Enable, read(3) ? 1 : -77);
    EXPECT_EQ(c.unixPriEnable, read(4) ? 0 : -77);
    EXPECT_EQ(c.customPortEnable, read(5) ? 1 : -77);
    EXPECT_EQ(c.statdPort, read(6) ? 662 : -77);
    EXPECT_EQ(c.nlmPort, -77);
}

INSTANTIATE_TEST_SUITE_P(EachKey, ConfReadError, testing::Range<size_t>(0, 8),
                         [](const testing::TestParamInfo<size_t> &i) { return kReadOrder[i.param]; });

// A failed write stops at once: earlier keys hold the new values, the failed
// key and those after it the old ones.
class ConfWriteError : public ConfFaults, public testing::WithParamInterface<size_t> {};

TEST_P(ConfWriteError, StopsAtTheFailedKey)
{
    const size_t failAt = GetParam();
    g_failKey = kWriteOrder[failAt];

    NFSConf c;
    memset(&c, 0, sizeof c);
    c.udpReadSize = 4096;
    c.udpWriteSize = 32768;
    c.statdPort = 1000;
    c.nlmPort = 2000;
    c.nfsv4Enable = c.customPortEnable = 0;
    c.unixPriEnable = 1;

    EXPECT_EQ(VEKONFSConfSet(&c), -1);
    EXPECT_THAT(logged(), testing::ElementsAre("nfs_veko_conf_set VLIBCFileSetKeyValue fail "
                                               "szFile=[/etc/nfs/veko_nfs_conf], szKey=[" +
                                               g_failKey + "], vekoerr=[0x0A00]"));
    EXPECT_EQ(g_keys, std::vector<std::string>(kWriteOrder.begin(), kWriteOrder.begin() + failAt + 1));

    g_failKey.clear();
    const char *fresh[] = {"32768", "4096", "1000", "2000", "no", "1", "no"};
    const char *old[] = {"16384", "8192", "662", "4045", "yes", "0", "yes"};
    for (size_t i = 0; i < kWriteOrder.size(); ++i)
        EXPECT_EQ(value(kWriteOrder[i].c_str()), i < failAt ? fresh[i] : old[i]) << kWriteOrder[i];
    EXPECT_EQ(value("kerberos_principal"), "nfs/nas@REALM");
}

INSTANTIATE_TEST_SUITE_P(EachKey, ConfWriteError, testing::Range<size_t>(0, 7),
                         [](const testing::TestParamInfo<size_t> &i) { return kWriteOrder[i.param]; });

} // namespace
