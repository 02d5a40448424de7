// Shares, users, the kernel version and external disks, all answered from
// the appliance's data files.
#include <sys/mount.h>
#include <sys/stat.h>

#include <string>

#include "sandbox_test.h"
#include "vekosdk.h"

namespace {

using vtest::clearError;
using vtest::lastError;

// Checks the lookups of shares, external disks, users and the kernel version by writing the file
// each one reads and comparing the answers. Shares and disks come from the two registries named
// here, users from /etc/passwd, and the kernel release from a file mounted over the one in /proc.
// Most failure checks look at both the result and the recorded error code, since the code tells a
// missing entry from an unreadable file or a bad argument.
const char kShares[] = "/usr/veko/etc/shares.conf";
const char kExtDev[] = "/usr/veko/etc/extdev.conf";

// Gives each test the same four shares: docs lies inside public, and public2 merely begins with
// the same letters, so that nesting and similar names can be told apart.
class Shares : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The spacing around "=" varies on purpose, and public2's path ends in a slash, which
        // matching ignores but the lookup hands back as written.
        vtest::writeFile(kShares, "[public]\n"
                                  "path=/volume1/public\n"
                                  "readonly=no\n"
                                  "[docs]\n"
                                  "path = /volume1/public/docs\n"
                                  "readonly = yes\n"
                                  "[public2]\n"
                                  "path=/volume1/public2/\n"
                                  "[usb]\n"
                                  "path=/volumeUSB1/usbshare\n"
                                  "readonly=yes\n");
    }
};

// A share holds a path that equals its own or continues it after a slash. So /volume1/public/docs2
// is not in docs and falls to public, while /volume1/public/docs/2024/x is in both and goes to
// docs, the longer match.
TEST_F(Shares, NameAndPathFromAPathInside)
{
    struct Case {
        const char *path;
        const char *name; // null: no share holds the path
        const char *sharePath;
    } cases[] = {
        {"/volume1/public", "public", "/volume1/public"},
        {"/volume1/public/", "public", "/volume1/public"},
        {"/volume1/public/a/b", "public", "/volume1/public"},
        {"/volume1/public/docs/2024/x", "docs", "/volume1/public/docs"}, // the longest match
        {"/volume1/public/docs2", "public", "/volume1/public"},
        {"/volume1/public2/a", "public2", "/volume1/public2/"},
        {"/volume1/public2", "public2", "/volume1/public2/"},
        {"/volumeUSB1/usbshare/a", "usb", "/volumeUSB1/usbshare"},
        {"/volume1/publ", nullptr, nullptr},
        {"/volume1", nullptr, nullptr},
        {"/volume2/public", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char name[493] = "", sharePath[4096] = "";
        clearError();
        int r = VEKOShareNamePathGet(c.path, name, sizeof name, sharePath, sizeof sharePath);
        if (c.name) {
            EXPECT_EQ(r, 0) << c.path;
            EXPECT_STREQ(name, c.name) << c.path;
            EXPECT_STREQ(sharePath, c.sharePath) << c.path;
        } else {
            EXPECT_LT(r, 0) << c.path;
            EXPECT_EQ(lastError(), ERR_KEY_NOT_FOUND) << c.path;
        }
    }
    // Cut to the given sizes.
    char name[3], sharePath[8];
    // The sizes include the terminating null: 3 bytes keep "do" of docs, 8 bytes keep "/volume",
    // and a cut result still counts as success.
    EXPECT_EQ(VEKOShareNamePathGet("/volume1/public/docs", name, sizeof name, sharePath, sizeof sharePath), 0);
    EXPECT_STREQ(name, "do");
    EXPECT_STREQ(sharePath, "/volume");
}

TEST_F(Shares, ReadOnlyFlag)
{
    struct Case {
        const char *name;
        int readOnly;
    } cases[] = {{"public", 0}, {"docs", 1}, {"public2", 0}, {"usb", 1}};
    for (const Case &c : cases) {
        VEKOSHARE *share = nullptr;
        ASSERT_EQ(VEKOShareGet(c.name, &share), 0) << c.name;
        ASSERT_NE(share, nullptr);
        // Starts at neither valid answer, so a call that returns 0 without storing the flag is
        // noticed.
        int readOnly = -1;
        EXPECT_EQ(VLIBShareIsReadOnlyGet(share, &readOnly), 0);
        EXPECT_EQ(readOnly, c.readOnly) << c.name;
        VEKOShareFree(share);
    }
    VEKOShareFree(nullptr);
}

TEST_F(Shares, Failures)
{
    // Not null to begin with, so the check for null shows that the failed lookup cleared the
    // output itself. The pointer is never followed.
    VEKOSHARE *share = reinterpret_cast<VEKOSHARE *>(1);
    EXPECT_LT(VEKOShareGet("nope", &share), 0);
    EXPECT_EQ(share, nullptr);
    EXPECT_EQ(lastError(), ERR_KEY_NOT_FOUND);
    EXPECT_LT(VEKOShareGet("Public", &share), 0); // names are exact
    int readOnly;
    EXPECT_LT(VLIBShareIsReadOnlyGet(nullptr, &readOnly), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    char name[16], path[16];
    EXPECT_LT(VEKOShareNamePathGet(nullptr, name, sizeof name, path, sizeof path), 0);
    EXPECT_LT(VEKOShareNamePathGet("/volume1/public", name, 0, path, sizeof path), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);

    // Without the registry the same calls report ERR_FILE_OPEN, not ERR_KEY_NOT_FOUND, so callers
    // can tell a missing file from an unknown share.
    vtest::removeFile(kShares);
    EXPECT_LT(VEKOShareGet("public", &share), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
    // Without this, the code left by the previous call would satisfy the next check.
    clearError();
    EXPECT_LT(VEKOShareNamePathGet("/volume1/public", name, sizeof name, path, sizeof path), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
}

class ExtDev : public vtest::SandboxTest {};

// The result has three meanings: above 0 the disk was found, 0 means the path is on no disk with a
// GUID, and below 0 is an error.
TEST_F(ExtDev, GuidAndPartOfAPathOnAVolume)
{
    // /volumeUSB1 is a prefix of /volumeUSB10, so the volume has to match as a whole path
    // component.
    vtest::writeFile(kExtDev, "[/volumeUSB1]\n"
                              "guid=6A3F-11E2-B4C0\n"
                              "part=2\n"
                              "[/volumeUSB10]\n"
                              "guid = 0C1D2E3F\n"
                              "part = 1\n"
                              "[/volumeSATA]\n"
                              "part=1\n");
    struct Case {
        const char *path;
        int found;
        const char *guid;
        int part;
    } cases[] = {
        {"/volumeUSB1", 1, "6A3F-11E2-B4C0", 2},
        {"/volumeUSB1/usbshare", 1, "6A3F-11E2-B4C0", 2},
        {"/volumeUSB10/usbshare/a", 1, "0C1D2E3F", 1},
        {"/volumeUSB2/usbshare", 0, "", -1},
        {"/volumeUSB", 0, "", -1},
        {"/volume1/share", 0, "", -1},
        {"/volumeSATA/share", 0, "", -1}, // listed without a GUID
    };
    for (const Case &c : cases) {
        // Cases without a disk expect these starting values back: a lookup that finds nothing
        // leaves both outputs alone.
        char guid[64] = "";
        int part = -1;
        int r = VLIBExtDevGuidPartNumGet(c.path, guid, sizeof guid, &part);
        EXPECT_EQ(r > 0, c.found == 1) << c.path;
        EXPECT_GE(r, 0) << c.path;
        EXPECT_STREQ(guid, c.guid) << c.path;
        EXPECT_EQ(part, c.part) << c.path;
    }
}

TEST_F(ExtDev, MissingAndUnreadableFile)
{
    char guid[64];
    int part;
    // No file has been written yet: a missing list means no external disks, not an error.
    EXPECT_EQ(VLIBExtDevGuidPartNumGet("/volumeUSB1/share", guid, sizeof guid, &part), 0);
    // A directory of that name exists but cannot be read as a file, which also fails for root,
    // whom file permissions would not stop.
    mkdir(kExtDev, 0755);
    EXPECT_LT(VLIBExtDevGuidPartNumGet("/volumeUSB1/share", guid, sizeof guid, &part), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
    EXPECT_LT(VLIBExtDevGuidPartNumGet(nullptr, guid, sizeof guid, &part), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
}

// Keeps the text of /etc/passwd from before each test and puts it back afterwards, since the tests
// overwrite or delete that file.
class Users : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        saved_ = vtest::readFile("/etc/passwd");
    }
    void TearDown() override
    {
        // Written back before the base class tears down its part.
        vtest::writeFile("/etc/passwd", saved_);
        SandboxTest::TearDown();
    }

private:
    std::string saved_;
};

TEST_F(Users, NamesOfEtcPasswdInOrder)
{
    // The blank line, the line without colons and the one with an empty name are skipped; bob
    // counts although his line has no newline at the end.
    vtest::writeFile("/etc/passwd", "root:x:0:0:root:/root:/bin/bash\n"
                                    "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                                    "\n"
                                    "not an account line\n"
                                    ":x:1:1::/:/bin/false\n"
                                    "alice:x:1026:100::/var/services/homes/alice:/sbin/nologin\n"
                                    "bob:x:1027:100::/:/sbin/nologin");
    // Room for 1 but four names, so the enumeration has to grow the list, which is why it takes
    // the pointer's address.
    VSZLIST *list = VLIBCSzListAlloc(1);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(VLIBUserEnum(&list, 1, 0), 0);
    ASSERT_NE(list, nullptr);
    // An ASSERT, because the loop below relies on exactly four entries.
    ASSERT_EQ(list->count, 4);
    const char *expected[] = {"root", "admin", "alice", "bob"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(VLIBCSzListGet(list, i), expected[i]);
    EXPECT_EQ(VLIBCSzListFind(list, "alice"), 2);
    VLIBCSzListFree(list);
}

TEST_F(Users, Failures)
{
    VSZLIST *list = VLIBCSzListAlloc(4);
    EXPECT_LT(VLIBUserEnum(&list, 2, 0), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    EXPECT_LT(VLIBUserEnum(nullptr, 1, 0), 0);
    vtest::removeFile("/etc/passwd");
    EXPECT_LT(VLIBUserEnum(&list, 1, 0), 0);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
    // The failed calls added nothing, and the list still belongs to the caller, who frees it.
    EXPECT_EQ(list->count, 0);
    VLIBCSzListFree(list);
}

class Kernel : public vtest::SandboxTest {};

TEST_F(Kernel, VersionCheck)
{
    // The test's own release text, laid over the kernel's.
    vtest::writeFile("/tmp/osrelease", "\n");
    // The mount shows the file itself, so new text written into /tmp/osrelease appears under /proc
    // at once; a file renamed over it would not. Mounting needs privileges, and the ASSERT ends
    // the test here if it is refused.
    ASSERT_EQ(mount("/tmp/osrelease", "/proc/sys/kernel/osrelease", nullptr, MS_BIND, nullptr), 0);
    struct Case {
        const char *release;
        int atLeast3230;
    } cases[] = {
        {"6.1.0-18-amd64", 1}, {"3.2.30", 1}, {"3.2.31", 1},   {"3.2.29", 0}, {"3.2", 0},
        {"3.3", 1},            {"3.10.0", 1}, {"3.2.100", 1},  {"2.6.32", 0}, {"4", 1},
        {"3.2.30-rc1", 1},     {"3.2.3", 0},  {"3.02.30", 1},  {"", 0},       {"linux", 0},
    };
    // Parts compare as numbers, not text: 3.2.100 is above 3.2.30, and 02 equals 2. Missing parts
    // count as 0, so "3.2" is too old while "4" passes, and a release that does not start with a
    // number fails.
    for (const Case &c : cases) {
        vtest::writeFile("/tmp/osrelease", std::string(c.release) + "\n");
        EXPECT_EQ(VEKOKernelVersionCheck(3, 2, 30) != 0, c.atLeast3230 == 1) << c.release;
    }
    vtest::writeFile("/tmp/osrelease", "3.2.30\n");
    EXPECT_NE(VEKOKernelVersionCheck(3, 2, 0), 0);
    EXPECT_EQ(VEKOKernelVersionCheck(3, 2, 31), 0);
    EXPECT_EQ(VEKOKernelVersionCheck(4, 0, 0), 0);
    // The major number decides first: 3 is above 2, whatever the 99s say.
    EXPECT_NE(VEKOKernelVersionCheck(2, 99, 99), 0);
    // The checks since the mount are EXPECTs, which let the test continue after a mismatch, so
    // this line is still reached and the false release does not stay in place.
    umount("/proc/sys/kernel/osrelease");
}

} // namespace
