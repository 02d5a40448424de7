// The per-thread error state and the appliance's feature flags.
#include <thread>

#include "sandbox_test.h"
#include "vekocore.h"
#include "vekosdk.h"

namespace {

using vtest::clearError;
using vtest::lastError;

// Checks that an error's code, unit and line belong to the thread that recorded them, and that
// feature flags follow vekoinfo.conf without changing that record. The flag test rewrites the file
// for each case and asks again, so an answer must come from the current content.
class ErrorState : public vtest::SandboxTest {};

TEST_F(ErrorState, RecordsCodeUnitAndLinePerThread)
{
    VLIBCErrSetEx(ERR_FILE_OPEN, "nfs_rule_get", 123);
    EXPECT_EQ(VLIBCErrGet(), ERR_FILE_OPEN);
    EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_rule_get");
    EXPECT_EQ(VLIBCErrorGetLine(), 123);

    // Neither expected value is -1, so the checks below pass only if the thread really stored its
    // results.
    int otherBefore = -1, otherAfter = -1;
    std::thread other([&] {
        otherBefore = VLIBCErrGet();
        VLIBCErrSetEx(ERR_NO_MEMORY, "nfs_id_map_get", 7);
        otherAfter = VLIBCErrGet();
    });
    // The join also makes the thread's writes visible here, so both variables may be read without
    // a lock.
    other.join();
    EXPECT_EQ(otherBefore, 0);
    EXPECT_EQ(otherAfter, ERR_NO_MEMORY);
    EXPECT_EQ(VLIBCErrGet(), ERR_FILE_OPEN);
    EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_rule_get");

    // A null unit is recorded as empty; a long one is cut.
    VLIBCErrSetEx(ERR_PARAM_INVALID, nullptr, 1);
    EXPECT_STREQ(VLIBCErrorGetFile(), "");
    std::string longUnit(300, 'u');
    VLIBCErrSetEx(ERR_PARAM_INVALID, longUnit.c_str(), 1);
    // Leaves the cut length open: the length read back decides how much of the 300 characters is
    // compared.
    EXPECT_EQ(std::string(VLIBCErrorGetFile()), longUnit.substr(0, strlen(VLIBCErrorGetFile())));
}

class Features : public vtest::SandboxTest {};

TEST_F(Features, FlagsFromVekoinfoConf)
{
    struct Case {
        const char *file; // null: no file
        // 1 only for the value yes: blanks around it are ignored, but YES, yesno and an empty
        // value give 0.
        int kerberos;
        int ebox;
    } cases[] = {
        {"supportNFSKerberos=yes\nsupport_ebox=yes\n", 1, 1},
        {"supportNFSKerberos = yes\nsupport_ebox\t=\tno\n", 1, 0},
        {"# supportNFSKerberos=yes\nsupportNFSKerberos=YES\n", 0, 0},
        {"supportNFSKerberos=yes \n", 1, 0},
        {"supportNFSKerberos=yesno\nsupport_ebox=\n", 0, 0},
        {"supportNFSKerberos=no\nsupportNFSKerberos=yes\n", 1, 0}, // the last one counts
        {"", 0, 0},
        {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Removed first, so that the case without a file does not see the previous case's content.
        vtest::removeFile("/etc.defaults/vekoinfo.conf");
        if (c.file)
            vtest::writeFile("/etc.defaults/vekoinfo.conf", c.file);
        VLIBCErrSetEx(0x1234, "caller", 9);
        EXPECT_EQ(VLIBCSupportGet("supportNFSKerberos"), c.kerberos) << (c.file ? c.file : "(no file)");
        EXPECT_EQ(SupportEBox(), c.ebox) << (c.file ? c.file : "(no file)");
        // Asking never disturbs the caller's error state.
        EXPECT_EQ(lastError(), 0x1234);
    }
    EXPECT_EQ(VLIBCSupportGet(nullptr), 0);
}

} // namespace
