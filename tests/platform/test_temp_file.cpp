// Temporary files and the existence test.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "sandbox_test.h"
#include "vekocore.h"

namespace {

using vtest::clearError;
using vtest::lastError;

class TempFile : public vtest::SandboxTest {};

TEST_F(TempFile, CreatesAFreshWorldReadableFile)
{
    // Under this mask a newly created file would normally lose its group and other bits. The 0644
    // expected below therefore shows that the mode does not depend on the caller's mask. The old
    // mask is restored before the first assertion that can leave the test.
    mode_t old = umask(077);
    char name[64] = "/etc/exportsXXXXXX";
    FILE *f = VLIBCFileTempFileOpen(name);
    umask(old);
    ASSERT_NE(f, nullptr);
    // The name was completed in place, next to the target.
    EXPECT_EQ(strncmp(name, "/etc/exports", 12), 0);
    EXPECT_EQ(strlen(name), strlen("/etc/exportsXXXXXX"));
    EXPECT_STRNE(name, "/etc/exportsXXXXXX");
    struct stat st;
    // lstat does not follow links, so a link in place of the file would be noticed.
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_nlink, 1u);
    // Writable, and the descriptor does not reach programs the caller runs.
    EXPECT_GT(fputs("/volume1/share\t*(rw)\n", f), 0);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(fclose(f), 0);
    EXPECT_EQ(vtest::readFile(name), "/volume1/share\t*(rw)\n");
    unlink(name);
}

TEST_F(TempFile, NamesAreUnique)
{
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        // The array is filled anew in each round because the call overwrites the six X. The files
        // are not deleted meanwhile, so a name that came up twice would make the set smaller than
        // 50.
        char name[64] = "/etc/nfs/confXXXXXX";
        FILE *f = VLIBCFileTempFileOpen(name);
        ASSERT_NE(f, nullptr);
        fclose(f);
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);
}

// A link planted under the template's own name is neither followed nor
// replaced: the file is always created anew under a fresh name.
TEST_F(TempFile, PlantedLinkIsNotFollowed)
{
    vtest::writeFile("/tmp/victim", "precious\n");
    // The link carries the literal X characters, the name a call would use if it opened the
    // template as it stands.
    ASSERT_EQ(symlink("/tmp/victim", "/etc/nfs/confXXXXXX"), 0);
    char name[64] = "/etc/nfs/confXXXXXX";
    FILE *f = VLIBCFileTempFileOpen(name);
    ASSERT_NE(f, nullptr);
    fputs("written\n", f);
    fclose(f);
    EXPECT_STRNE(name, "/etc/nfs/confXXXXXX");
    struct stat st;
    ASSERT_EQ(lstat(name, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vtest::readFile("/tmp/victim"), "precious\n");
    ASSERT_EQ(lstat("/etc/nfs/confXXXXXX", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(TempFile, RefusesTemplatesWithoutSixX)
{
    // No X at all, one too few, six that are not at the end, a text shorter than six characters,
    // and an empty one.
    const char *bad[] = {"/etc/exports", "/etc/exportsXXXXX", "/etc/exportsXXXXXXa", "XXXXX", ""};
    for (const char *t : bad) {
        char name[64];
        snprintf(name, sizeof name, "%s", t);
        clearError();
        errno = 0;
        EXPECT_EQ(VLIBCFileTempFileOpen(name), nullptr) << t;
        EXPECT_EQ(errno, EINVAL) << t;
        EXPECT_EQ(lastError(), ERR_PARAM_INVALID) << t;
        // A refused template is handed back unchanged.
        EXPECT_STREQ(name, t);
    }
    errno = 0;
    EXPECT_EQ(VLIBCFileTempFileOpen(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(TempFile, MissingDirectoryFails)
{
    // The template itself is valid, so the error has to come from the directory, and errno keeps
    // the system's reason.
    char name[64] = "/etc/nfs/none/confXXXXXX";
    errno = 0;
    EXPECT_EQ(VLIBCFileTempFileOpen(name), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(lastError(), ERR_FILE_OPEN);
}

TEST_F(TempFile, FileExist)
{
    vtest::writeFile("/etc/nfs/krb5.conf", "");
    EXPECT_TRUE(VLIBCFileExist("/etc/nfs/krb5.conf"));
    // A directory counts as existing, and so does the empty file above.
    EXPECT_TRUE(VLIBCFileExist("/etc/nfs"));
    EXPECT_FALSE(VLIBCFileExist("/etc/nfs/krb5.keytab"));
    EXPECT_FALSE(VLIBCFileExist(nullptr));
}

} // namespace
