// Helpers of the tool's tests: running /usr/bin/vekonfs and registering
// shares with the platform stand-ins.
#ifndef VEKONFS_TESTS_TOOL_TEST_H
#define VEKONFS_TESTS_TOOL_TEST_H

#include <string>

#include <nlohmann/json.hpp>

#include "sandbox_test.h"

namespace ttest {

using Json = nlohmann::json;

// The running kernel server's control files, which the tests create.
inline constexpr char kPacketSize[] = "/proc/fs/nfsd/udppacketsize";
inline constexpr char kUnixPrivilege[] = "/proc/fs/nfsd/unix_privilege_enable";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &r)
{
    return os << "status " << r.status << "\nstdout:\n" << r.out << "stderr:\n" << r.err;
}

class ToolTest : public vtest::SandboxTest {
protected:
    // Runs the installed tool with these arguments (shell words).
    static Outcome vekonfs(const std::string &args)
    {
        Outcome r;
        r.status = vtest::run("/usr/bin/vekonfs " + args, &r.out, &r.err);
        return r;
    }

    // Runs it with --json, expects `status` and gives the parsed output.
    static Json json(const std::string &args, int status = 0)
    {
        Outcome r = vekonfs("--json " + args);
        EXPECT_EQ(r.status, status) << args << "\n" << r;
        Json parsed = Json::parse(r.out, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << args << "\n" << r;
        return parsed;
    }

    // Adds a share to the platform's share registry.
    static void registerShare(const std::string &name, const std::string &path, bool readOnly = false)
    {
        std::string shares = vtest::readFile(kShares);
        if (shares == vtest::kMissingFile)
            shares.clear();
        vtest::writeFile(kShares, shares + "[" + name + "]\npath=" + path + "\nreadonly=" + (readOnly ? "yes" : "no") +
                                      "\n");
    }

    static constexpr const char *kShares = "/usr/veko/etc/shares.conf";
};

} // namespace ttest

#endif
