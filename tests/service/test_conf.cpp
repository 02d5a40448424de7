// Service settings file: reading and writing NFSConf through the key/value engine.
#include <climits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

using vtest::SandboxTest;

const char kConf[] = "/etc/nfs/veko_nfs_conf";

// The one log line expected of a failed read. The code is padded to four upper-case hex digits, so
// 1280 appears as 0x0500.
std::string readFailure(const std::string &key, int code)
{
    char hex[8];
    snprintf(hex, sizeof hex, "%04X", code);
    return "nfs_veko_conf_get VLIBCFileGetKeyValue failed, szFile=[/etc/nfs/veko_nfs_conf], szKey=[" + key +
           "], vekoerr=[0x" + hex + "]";
}

// A record whose every field holds a value that reading never produces by itself.
NFSConf sentinel()
{
    // The memset also clears padding and the rest of the text buffer, because tests compare whole
    // records with memcmp. -77 differs from every default and from the values the tests store, so
    // a field that was not filled shows.
    NFSConf c;
    memset(&c, 0, sizeof c);
    c.udpReadSize = c.udpWriteSize = -77;
    strcpy(c.kerberosPrincipal, "untouched");
    c.nfsv4Enable = c.unixPriEnable = c.customPortEnable = -77;
    c.statdPort = c.nlmPort = -77;
    return c;
}

// The ASSERT leaves only this helper, so a test goes on after a failed write, already marked as
// failed.
void setKey(const char *key, const std::string &value)
{
    ASSERT_GE(VLIBCFileSetKeyValue(kConf, key, value.c_str(), 0), 0) << key;
}

// Positive means found, zero absent, negative an error. The bracketed words keep the last two
// apart from the values the tests expect.
std::string getKey(const char *key)
{
    char buf[NFS_CONF_VALUE_SIZE] = {0};
    int rc = VLIBCFileGetKeyValue(kConf, key, buf, sizeof buf, 0);
    return rc > 0 ? buf : rc == 0 ? "<absent>" : "<error>";
}

// Reading fails unless both UDP sizes are present, so tests of other keys call writeSizes() first.
class ConfTest : public SandboxTest {
protected:
    void writeSizes()
    {
        setKey("udp_read_size", "8192");
        setKey("udp_write_size", "32768");
    }
};

TEST_F(ConfTest, NullRecordIsRefusedWithoutLogging)
{
    writeSizes();
    // Both calls must leave the file byte for byte as it is.
    const std::string before = vtest::readFile(kConf);

    EXPECT_EQ(VEKONFSConfGet(nullptr), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_veko_conf_get");

    // Without this the second check could pass on the error left by the first call.
    vtest::clearError();
    EXPECT_EQ(VEKONFSConfSet(nullptr), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_veko_conf_set");

    EXPECT_EQ(vtest::readFile(kConf), before);
    EXPECT_THAT(logged(), testing::IsEmpty());
}

TEST_F(ConfTest, MissingFileFailsAtTheReadSize)
{
    // Nothing has written the settings file in this test, so the first key looked up already
    // fails.
    NFSConf c = sentinel();
    EXPECT_EQ(VEKONFSConfGet(&c), -1);
    // Fetched straight after the call, since the log line must carry the same code that the caller
    // sees.
    const int code = vtest::lastError();
    // Exactly one message: the read stops at the first missing size and does not try the second.
    EXPECT_THAT(logged(), testing::ElementsAre(readFailure("udp_read_size", code)));
    const NFSConf untouched = sentinel();
    // Not a single byte of the record may change when the first key fails.
    EXPECT_EQ(memcmp(&c, &untouched, sizeof c), 0);
}

// Either UDP size absent fails the read even when every other key is there;
// the read size is filled before the write size is looked for.
class ConfAbsentSize : public ConfTest, public testing::WithParamInterface<const char *> {};

TEST_P(ConfAbsentSize, FailsTheRead)
{
    // A std::string, so that the comparison with each key in the loop is by text and not by
    // pointer.
    const std::string missing = GetParam();
    for (const auto &[key, value] : std::vector<std::pair<const char *, const char *>>{
             {"udp_read_size", "8192"},
             {"udp_write_size", "32768"},
             {"kerberos_principal", "nfs/host@REALM"},
             {"nfsv4_enable", "yes"},
             {"nfs_unix_pri_enable", "0"},
             {"nfs_custom_port_enable", "yes"},
             {"statd_port", "662"},
             {"nlm_port", "4045"}})
        if (key != missing)
            setKey(key, value);
    // Drops what the key writes may have left, so the code checked below comes from the read.
    vtest::clearError();

    NFSConf c = sentinel();
    EXPECT_EQ(VEKONFSConfGet(&c), -1);
    EXPECT_THAT(logged(), testing::ElementsAre(readFailure(missing, vtest::lastError())));
    NFSConf expected = sentinel();
    if (missing == "udp_write_size")
        expected.udpReadSize = 8192;
    EXPECT_EQ(memcmp(&c, &expected, sizeof c), 0);
}

INSTANTIATE_TEST_SUITE_P(Keys, ConfAbsentSize, testing::Values("udp_read_size", "udp_write_size"));

TEST_F(ConfTest, OnlyTheSizesGiveTheDefaults)
{
    writeSizes();
    // Starting from the sentinel shows that each default is really stored and not just left over
    // from a zeroed record.
    NFSConf c = sentinel();
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_EQ(c.udpReadSize, 8192);
    EXPECT_EQ(c.udpWriteSize, 32768);
    EXPECT_STREQ(c.kerberosPrincipal, ""); // nothing of the write size's value is left over
    EXPECT_EQ(c.nfsv4Enable, 0);
    // The only switch that is on when its key is absent.
    EXPECT_EQ(c.unixPriEnable, 1);
    EXPECT_EQ(c.customPortEnable, 0);
    EXPECT_EQ(c.statdPort, 0);
    EXPECT_EQ(c.nlmPort, 0);
    EXPECT_THAT(logged(), testing::IsEmpty());
}

TEST_F(ConfTest, PrincipalIsCopiedAndCutToFit)
{
    writeSizes();
    setKey("kerberos_principal", "nfs/nas.example@EXAMPLE");
    NFSConf c = sentinel();
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_STREQ(c.kerberosPrincipal, "nfs/nas.example@EXAMPLE");

    // Too long a value is no error: of 600 characters the first 513 are kept, and the read still
    // returns 0. The record is reused, so the shorter text before it must be overwritten.
    setKey("kerberos_principal", std::string(600, 'p'));
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_EQ(std::string(c.kerberosPrincipal), std::string(513, 'p'));
}

// One key with one text. The member pointer names the field it fills, so a single test body serves
// all three switches.
struct SwitchCase {
    const char *key;
    const char *value;
    int NFSConf::*field;
    int expected;
};

class ConfSwitchRead : public ConfTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(ConfSwitchRead, OnlyTheExactWordCounts)
{
    const SwitchCase &p = GetParam();
    writeSizes();
    setKey(p.key, p.value);
    NFSConf c = sentinel();
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_EQ(c.*p.field, p.expected) << p.key << "=[" << p.value << "]";
}

// The rule differs by key. The two yes/no switches are on for exactly "yes" and off for any other
// text tried, even "YES" or "1". nfs_unix_pri_enable is off for exactly "0" and on otherwise, so
// "00", "no" and an empty value all turn it on.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfSwitchRead,
    testing::Values(SwitchCase{"nfsv4_enable", "yes", &NFSConf::nfsv4Enable, 1},
                    SwitchCase{"nfsv4_enable", "YES", &NFSConf::nfsv4Enable, 0},
                    SwitchCase{"nfsv4_enable", "Yes", &NFSConf::nfsv4Enable, 0},
                    SwitchCase{"nfsv4_enable", "yess", &NFSConf::nfsv4Enable, 0},
                    SwitchCase{"nfsv4_enable", "1", &NFSConf::nfsv4Enable, 0},
                    SwitchCase{"nfsv4_enable", "no", &NFSConf::nfsv4Enable, 0},
                    SwitchCase{"nfs_custom_port_enable", "yes", &NFSConf::customPortEnable, 1},
                    SwitchCase{"nfs_custom_port_enable", "YES", &NFSConf::customPortEnable, 0},
                    SwitchCase{"nfs_custom_port_enable", "", &NFSConf::customPortEnable, 0},
                    SwitchCase{"nfs_unix_pri_enable", "0", &NFSConf::unixPriEnable, 0},
                    SwitchCase{"nfs_unix_pri_enable", "1", &NFSConf::unixPriEnable, 1},
                    SwitchCase{"nfs_unix_pri_enable", "00", &NFSConf::unixPriEnable, 1},
                    SwitchCase{"nfs_unix_pri_enable", "no", &NFSConf::unixPriEnable, 1},
                    SwitchCase{"nfs_unix_pri_enable", "", &NFSConf::unixPriEnable, 1}));

// A text and the number that all four numeric fields must read from it.
struct NumberCase {
    const char *text;
    int expected;
};

class ConfNumberRead : public ConfTest, public testing::WithParamInterface<NumberCase> {};

// Every number key is read alike; each case puts the text under all four.
TEST_P(ConfNumberRead, ReadsLikeStrtol)
{
    const NumberCase &p = GetParam();
    // The sizes are set here too, so writeSizes() is not needed. A size key with an empty value
    // counts as present and reads as 0, while an absent one fails the read.
    for (const char *key : {"udp_read_size", "udp_write_size", "statd_port", "nlm_port"})
        setKey(key, p.text);
    NFSConf c = sentinel();
    ASSERT_EQ(VEKONFSConfGet(&c), 0);
    EXPECT_EQ(c.udpReadSize, p.expected) << "[" << p.text << "]";
    EXPECT_EQ(c.udpWriteSize, p.expected);
    EXPECT_EQ(c.statdPort, p.expected);
    EXPECT_EQ(c.nlmPort, p.expected);
}

// Digits are taken up to the first other character, so "662x" gives 662 and "x12" gives 0.
// Negative numbers pass through unchanged, also for ports.
INSTANTIATE_TEST_SUITE_P(Texts, ConfNumberRead,
                         testing::Values(NumberCase{"2049", 2049}, NumberCase{"662x", 662},
                                         NumberCase{"abc", 0}, NumberCase{"x12", 0}, NumberCase{"", 0},
                                         NumberCase{"-5", -5}, NumberCase{"+7", 7},
                                         NumberCase{"007", 7}, NumberCase{"2147483647", INT_MAX},
                                         NumberCase{"-2147483648", INT_MIN},
                                         // beyond 32 bits: held at the limit, as strtol does at its own
                                         NumberCase{"99999999999", INT_MAX},
                                         NumberCase{"-99999999999", INT_MIN}));

// One value with both spellings it is written in: yesNo for the NFSv4 and custom port switches,
// oneZero for the Unix privilege one.
struct SwitchWrite {
    int value;
    const char *yesNo;
    const char *oneZero;
};

class ConfSwitchWrite : public ConfTest, public testing::WithParamInterface<SwitchWrite> {};

TEST_P(ConfSwitchWrite, AnyNonZeroIsOn)
{
    const SwitchWrite &p = GetParam();
    NFSConf c = sentinel();
    // All three switches get the same value; the remaining numbers stay at -77, which writing
    // accepts.
    c.nfsv4Enable = c.unixPriEnable = c.customPortEnable = p.value;
    ASSERT_EQ(VEKONFSConfSet(&c), 0);
    EXPECT_EQ(getKey("nfsv4_enable"), p.yesNo);
    EXPECT_EQ(getKey("nfs_unix_pri_enable"), p.oneZero);
    EXPECT_EQ(getKey("nfs_custom_port_enable"), p.yesNo);
}

// Negative values count as on as well, so the test is for non-zero and not for greater than zero.
INSTANTIATE_TEST_SUITE_P(Values, ConfSwitchWrite,
                         testing::Values(SwitchWrite{0, "no", "0"}, SwitchWrite{1, "yes", "1"},
                                         SwitchWrite{7, "yes", "1"}, SwitchWrite{-1, "yes", "1"},
                                         SwitchWrite{INT_MIN, "yes", "1"}));

TEST_F(ConfTest, NumbersAreWrittenWhole)
{
    NFSConf c = sentinel();
    c.udpReadSize = 8192;
    c.udpWriteSize = -99999;
    // Above the largest port number, 65535, yet written as given: no range is applied when
    // writing.
    c.statdPort = 123456;
    // The longest text an int can have, 11 characters with the sign, must not be cut.
    c.nlmPort = INT_MIN;
    ASSERT_EQ(VEKONFSConfSet(&c), 0);
    EXPECT_EQ(getKey("udp_read_size"), "8192");
    EXPECT_EQ(getKey("udp_write_size"), "-99999");
    EXPECT_EQ(getKey("statd_port"), "123456");
    EXPECT_EQ(getKey("nlm_port"), "-2147483648");
    EXPECT_THAT(logged(), testing::IsEmpty());
}

TEST_F(ConfTest, WrittenRecordReadsBackAndLeavesThePrincipal)
{
    // Two keys that writing must not touch: one that only reading uses, and one unknown to the
    // record.
    setKey("kerberos_principal", "nfs/nas@REALM");
    setKey("unrelated_key", "kept");

    NFSConf out;
    // Zeroed as a whole because the record is compared with memcmp further down.
    memset(&out, 0, sizeof out);
    strcpy(out.kerberosPrincipal, "nfs/other@ELSEWHERE");
    out.udpReadSize = 4096;
    out.udpWriteSize = 32768;
    out.nfsv4Enable = 1;
    out.unixPriEnable = 0;
    out.customPortEnable = 1;
    out.statdPort = 123456;
    out.nlmPort = INT_MAX;
    // Shows that writing leaves the caller's record as it was.
    const NFSConf copy = out;
    ASSERT_EQ(VEKONFSConfSet(&out), 0);
    EXPECT_EQ(memcmp(&out, &copy, sizeof out), 0);
    // The record held another principal, so the old text proves that the field is not written. The
    // read below brings back the file's value too.
    EXPECT_EQ(getKey("kerberos_principal"), "nfs/nas@REALM");
    EXPECT_EQ(getKey("unrelated_key"), "kept");

    NFSConf in = sentinel();
    ASSERT_EQ(VEKONFSConfGet(&in), 0);
    EXPECT_EQ(in.udpReadSize, 4096);
    EXPECT_EQ(in.udpWriteSize, 32768);
    EXPECT_EQ(in.nfsv4Enable, 1);
    EXPECT_EQ(in.unixPriEnable, 0);
    EXPECT_EQ(in.customPortEnable, 1);
    EXPECT_EQ(in.statdPort, 123456);
    EXPECT_EQ(in.nlmPort, INT_MAX);
    EXPECT_STREQ(in.kerberosPrincipal, "nfs/nas@REALM");

    // Switches written the other way round read back too.
    out.nfsv4Enable = 0;
    out.unixPriEnable = 1;
    out.customPortEnable = 0;
    ASSERT_EQ(VEKONFSConfSet(&out), 0);
    // Reads into the record filled before, whose three switches hold the opposite values, so each
    // one has to be stored anew to pass.
    ASSERT_EQ(VEKONFSConfGet(&in), 0);
    EXPECT_EQ(in.nfsv4Enable, 0);
    EXPECT_EQ(in.unixPriEnable, 1);
    EXPECT_EQ(in.customPortEnable, 0);
    EXPECT_THAT(logged(), testing::IsEmpty());
}

} // namespace
