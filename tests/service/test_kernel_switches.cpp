// Kernel NFS server switches: preferred UDP packet sizes and the UNIX-privilege switch.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

using vtest::SandboxTest;

class KernelSwitches : public SandboxTest {};

const char kPacketSize[] = "/proc/fs/nfsd/udppacketsize";
const char kUnixPrivilege[] = "/proc/fs/nfsd/unix_privilege_enable";

// The sizes stand in call order, and result decides what else the test expects: 0 means the file
// holds both numbers, -1 means an untouched file and a parameter error.
struct RangeCase {
    int first;
    int second;
    int result;
};

class PacketSizeRange : public SandboxTest, public testing::WithParamInterface<RangeCase> {};

TEST_P(PacketSizeRange, LimitsAreInclusive)
{
    const RangeCase &p = GetParam();
    // The control file has to exist first: with valid sizes and no file the call returns -2, as
    // the SizesMissing case expects, and creates nothing.
    vtest::writeFile(kPacketSize, "");
    EXPECT_EQ(VEKONFSUDPPrefSizeSet(p.first, p.second), p.result);
    if (p.result == 0) {
        EXPECT_EQ(vtest::readFile(kPacketSize), std::to_string(p.first) + " " + std::to_string(p.second));
        EXPECT_EQ(vtest::lastError(), 0);
    } else {
        EXPECT_EQ(vtest::readFile(kPacketSize), "");
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_udp_prefer_size_set");
    }
    EXPECT_THAT(logged(), testing::IsEmpty());
}

// Both ends of the range, 4096 and 32768, are accepted, and 4095 and 32769 are refused in either
// position, so a bound dropped for one argument shows up. The pair 32768, 4096 shows that the
// first size may exceed the second.
INSTANTIATE_TEST_SUITE_P(Sizes, PacketSizeRange,
                         testing::Values(RangeCase{4096, 4096, 0}, RangeCase{32768, 32768, 0},
                                         RangeCase{8192, 32768, 0}, RangeCase{32768, 4096, 0},
                                         RangeCase{4095, 8192, -1}, RangeCase{32769, 8192, -1},
                                         RangeCase{8192, 4095, -1}, RangeCase{8192, 32769, -1},
                                         RangeCase{0, 8192, -1}, RangeCase{-8192, 8192, -1}));

TEST_F(KernelSwitches, PacketSizeRangeComesBeforeTheFileTest)
{
    // Valid sizes would return -2 here and leave the error code alone, so -1 with
    // ERR_PARAM_INVALID can only come from a range check made before the file is looked for.
    ASSERT_FALSE(vtest::exists(kPacketSize));
    EXPECT_EQ(VEKONFSUDPPrefSizeSet(4095, 8192), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    // Without this the second check could pass on the code left by the first call.
    vtest::clearError();
    EXPECT_EQ(VEKONFSUDPPrefSizeSet(8192, 32769), -1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    EXPECT_FALSE(vtest::exists(kPacketSize));
}

// With the first size out of range the second is not looked at: the refusal
// is the first size's, whatever the second holds.
TEST_F(KernelSwitches, PacketSizeFirstRefusalIgnoresTheSecond)
{
    // Both refusals give the same error code, so the source line recorded with the error tells
    // them apart: this call records the second size's check, the next one the first size's.
    VEKONFSUDPPrefSizeSet(8192, 1);
    const int secondLine = VLIBCErrorGetLine();
    VEKONFSUDPPrefSizeSet(1, 8192);
    const int firstLine = VLIBCErrorGetLine();
    // If both checks recorded the same line, the last comparison would prove nothing.
    ASSERT_NE(firstLine, secondLine);
    vtest::clearError();
    VEKONFSUDPPrefSizeSet(1, 1);
    EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
    EXPECT_EQ(VLIBCErrorGetLine(), firstLine);
}

TEST_F(KernelSwitches, PacketSizesAreWrittenWithoutTruncating)
{
    // Opened for writing only: neither truncated nor created.
    vtest::writeFile(kPacketSize, "................");
    EXPECT_EQ(VEKONFSUDPPrefSizeSet(8192, 32768), 0);
    // The text "8192 32768" covers ten of the sixteen dots and six remain; truncating on open
    // would have left the ten characters alone.
    EXPECT_EQ(vtest::readFile(kPacketSize), "8192 32768......");
}

struct SwitchCase {
    int value;
    const char *written;
};

class UnixSwitchValue : public SandboxTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(UnixSwitchValue, WritesTheFirstCharacter)
{
    vtest::writeFile(kUnixPrivilege, "");
    EXPECT_EQ(VEKONFSUNIXPriEnableSet(GetParam().value), 0);
    EXPECT_EQ(vtest::readFile(kUnixPrivilege), GetParam().written);
    EXPECT_EQ(vtest::lastError(), 0);
    EXPECT_THAT(logged(), testing::IsEmpty());
}

// The expected text is the first character of the decimal form: 10 gives 1, -1 gives the minus
// sign, 2147483647 gives 2. Values other than 0 and 1 are thus accepted.
INSTANTIATE_TEST_SUITE_P(Values, UnixSwitchValue,
                         testing::Values(SwitchCase{0, "0"}, SwitchCase{1, "1"}, SwitchCase{9, "9"},
                                         SwitchCase{10, "1"}, SwitchCase{-1, "-"}, SwitchCase{2147483647, "2"}));

// What the call finds at the control file's path; the test sets it up just before calling.
enum class State { Missing, Unopenable, Full };

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters, digits or underscores.
    const char *name;
    int (*call)();
    const char *path;
    State state;
    int result;
    int error; // kUnchanged: the call sets no error code
    std::vector<std::string> log;
};

// Stored as the error code before the call, so finding it afterwards means the call set none. It
// must differ from the codes the cases expect.
const int kUnchanged = 0x7777;

// Both wrappers pass valid arguments, so a failure in the cases below comes from the control file
// and not from a range check.
int setSizes() { return VEKONFSUDPPrefSizeSet(8192, 32768); }
int setSwitch() { return VEKONFSUNIXPriEnableSet(1); }

class ControlFileFailure : public SandboxTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ControlFileFailure, IsReported)
{
    const FailureCase &p = GetParam();
    switch (p.state) {
    case State::Missing:
        break;
    case State::Unopenable: // a directory cannot be opened for writing, not even by root
        // mkdir makes one level only, so /proc/fs/nfsd itself must already exist.
        ASSERT_EQ(mkdir(p.path, 0755), 0);
        break;
    case State::Full: // every write fails with ENOSPC
        // Opening through the link succeeds, which takes the call past its open step to the
        // failing write.
        ASSERT_EQ(symlink("/dev/full", p.path), 0);
        break;
    }
    VLIBCErrSetEx(kUnchanged, "earlier", 1);
    EXPECT_EQ(p.call(), p.result);
    EXPECT_EQ(vtest::lastError(), p.error);
    EXPECT_EQ(logged(), p.log);
    if (p.state == State::Missing) {
        EXPECT_FALSE(vtest::exists(p.path)); // nothing created
    }
}

const std::string kNoSpace = "errno 28 (No space left on device)";

// The two setters report the same trouble differently. A missing file gives -2 without log or
// error code for the sizes, but -1, ERR_FILE_OPEN and a log line for the switch; a failed write
// sets an error code for the switch alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlFileFailure,
    testing::Values(
        FailureCase{"SizesMissing", setSizes, kPacketSize, State::Missing, -2, kUnchanged, {}},
        FailureCase{"SizesUnopenable", setSizes, kPacketSize, State::Unopenable, -1, ERR_FILE_OPEN, {}},
        FailureCase{"SizesWriteFails",
                    setSizes,
                    kPacketSize,
                    State::Full,
                    -1,
                    kUnchanged,
                    {"nfs_udp_prefer_size_set Setting upd prefer packet failed: " + kNoSpace}},
        FailureCase{"SwitchMissing",
                    setSwitch,
                    kUnixPrivilege,
                    State::Missing,
                    -1,
                    ERR_FILE_OPEN,
                    {"nfs_unix_enable_set File /proc/fs/nfsd/unix_privilege_enable not exsit"}},
        FailureCase{"SwitchUnopenable", setSwitch, kUnixPrivilege, State::Unopenable, -1, ERR_FILE_OPEN, {}},
        FailureCase{"SwitchWriteFails",
                    setSwitch,
                    kUnixPrivilege,
                    State::Full,
                    -1,
                    ERR_FILE_WRITE,
                    {"nfs_unix_enable_set Setting unix_privilege_enable failed: " + kNoSpace}}),
    [](const testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

} // namespace
