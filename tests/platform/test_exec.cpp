// Running programs: exit codes, argument passing without a shell, output
// streams and descriptors.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>

#include "sandbox_test.h"
#include "vekocore.h"

namespace {

using vtest::clearError;
using vtest::lastError;

// Prints its arguments in brackets, something on its error output, and
// exits with the status in $EXIT_WITH (0 when unset).
const char kShowArgs[] = "/tmp/show-args";

class Exec : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        vtest::writeFile(kShowArgs,
                         "#!/bin/sh\n"
                         "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n"
                         "printf '[%s]' \"$@\" >/tmp/args.out\n"
                         "echo 'on stderr' >&2\n"
                         "exit ${EXIT_WITH:-0}\n",
                         0755);
    }

    static std::string readAll(FILE *stream)
    {
        std::string text;
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, stream)) > 0)
            text.append(buf, n);
        return text;
    }
};

TEST_F(Exec, ResultFollowsTheExitStatus)
{
    vtest::writeFile("/tmp/exit3", "#!/bin/sh\nexit 3\n", 0755);
    vtest::writeFile("/tmp/killed", "#!/bin/sh\nkill -9 $$\n", 0755);
    vtest::writeFile("/tmp/not-executable", "#!/bin/sh\nexit 0\n", 0644);
    struct Case {
        const char *program;
        int ok;
    } cases[] = {
        {"/bin/true", 1},           {"/bin/false", 0},          {"/tmp/exit3", 0},
        {"/tmp/killed", 0},         {"/no/such/program", 0},    {"/tmp/not-executable", 0},
        {"true", 0}, // no PATH search
    };
    for (const Case &c : cases) {
        clearError();
        int r = VLIBCExec(c.program, nullptr, nullptr, nullptr, nullptr);
        if (c.ok) {
            EXPECT_EQ(r, 0) << c.program;
        } else {
            EXPECT_LT(r, 0) << c.program;
            EXPECT_EQ(lastError(), ERR_EXEC_FAILED) << c.program;
        }
    }
    EXPECT_LT(VLIBCExec(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
}

// Arguments reach the program exactly as given, without a shell between.
TEST_F(Exec, ArgumentsArriveUnchanged)
{
    struct Case {
        const char *a[4];
        const char *byExec;  // all four arguments, as the program saw them
        const char *byPopen; // the first three, on its standard output
    } cases[] = {
        {{"-ke", "/tmp/my keytab", "$HOME", "*;rm -rf /"},
         "[-ke][/tmp/my keytab][$HOME][*;rm -rf /]",
         "[-ke][/tmp/my keytab][$HOME]"},
        {{"-f", "'quoted'", nullptr, "after a null"}, "[-f]['quoted']", "[-f]['quoted']"},
        {{"", "second", nullptr, nullptr}, "[][second]", "[][second]"},
        {{nullptr, "after a null", "x", "y"}, "[]", ""},
    };
    for (const Case &c : cases) {
        vtest::removeFile("/tmp/args.out");
        EXPECT_EQ(VLIBCExec(kShowArgs, c.a[0], c.a[1], c.a[2], c.a[3]), 0);
        EXPECT_EQ(vtest::readFile("/tmp/args.out"), c.byExec);

        FILE *out = VLIBCPopen(kShowArgs, "r", c.a[0], c.a[1], c.a[2]);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(readAll(out), c.byPopen); // not the error output
        EXPECT_EQ(VLIBCPclose(out), 0);
    }
}

TEST_F(Exec, PopenGivesTheExitStatusAtClose)
{
    setenv("EXIT_WITH", "4", 1);
    FILE *out = VLIBCPopen(kShowArgs, "r", "x", nullptr, nullptr);
    unsetenv("EXIT_WITH");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(readAll(out), "[x]");
    int status = VLIBCPclose(out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The same environment variable reaches VLIBCExec's programs.
    setenv("EXIT_WITH", "2", 1);
    EXPECT_LT(VLIBCExec(kShowArgs, nullptr, nullptr, nullptr, nullptr), 0);
    unsetenv("EXIT_WITH");
}

TEST_F(Exec, PopenFailures)
{
    clearError();
    errno = 0;
    EXPECT_EQ(VLIBCPopen(kShowArgs, "w", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(lastError(), ERR_PARAM_INVALID);
    EXPECT_EQ(VLIBCPopen(kShowArgs, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(VLIBCPopen("/no/such/program", "r", nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(lastError(), ERR_EXEC_FAILED);
    EXPECT_EQ(VLIBCPopen("sh", "r", "-c", "echo hi", nullptr), nullptr); // no PATH search
    // A stream that VLIBCPopen did not make is refused.
    FILE *other = fopen("/dev/null", "r");
    EXPECT_EQ(VLIBCPclose(other), -1);
    fclose(other);
}

// The child gets the standard descriptors and whatever the caller itself
// left open for children, but neither end of its own pipe nor the stream
// of an earlier run.
TEST_F(Exec, NoDescriptorLeaks)
{
    FILE *first = VLIBCPopen("/bin/true", "r", nullptr, nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    // The trailing ":" keeps the shell from replacing itself with ls.
    FILE *out = VLIBCPopen("/bin/sh", "r", "-c", "ls /proc/$$/fd; :", nullptr);
    ASSERT_NE(out, nullptr);
    std::istringstream listing(readAll(out));
    std::set<int> seen;
    for (int fd; listing >> fd;)
        seen.insert(fd);
    EXPECT_EQ(VLIBCPclose(out), 0);
    EXPECT_EQ(VLIBCPclose(first), 0);
    EXPECT_TRUE(seen.count(0) && seen.count(1) && seen.count(2));
    for (int fd : seen) {
        if (fd <= 2)
            continue;
        int flags = fcntl(fd, F_GETFD);
        EXPECT_TRUE(flags >= 0 && !(flags & FD_CLOEXEC)) << "descriptor " << fd << " reached the child";
    }
}

} // namespace
