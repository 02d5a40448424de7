// The tool reads squash words as exports(5) does: all_squash squashes every
// user whatever root_squash or no_root_squash says. The server's view of
// what the tool wrote (exportfs, /var/lib/nfs/etab) is the measure.
#include <fstream>
#include <string>
#include <vector>

#include "tool_test.h"
#include "vekonfs.h"

using namespace ttest;

namespace {

class ToolSquashWords : public ToolTest {};

// The server's options for the only export, from /var/lib/nfs/etab.
std::string serverOptions()
{
    vtest::removeFile("/var/lib/nfs/etab");
    std::string messages;
    EXPECT_EQ(0, vtest::run("exportfs -ra", &messages)) << messages;
    const std::string etab = vtest::readFile("/var/lib/nfs/etab");
    const size_t open = etab.find('('), close = etab.rfind(')');
    return open == std::string::npos ? "" : "," + etab.substr(open + 1, close - open - 1) + ",";
}

TEST_F(ToolSquashWords, AllSquashDominatesRootSquashing)
{
    registerShare("photo", "/volume1/photo");
    vtest::run("mkdir -p /volume1/photo");
    struct {
        const char *words;
        int squash;               // the mode written
        const char *server;       // what the server then does
    } cases[] = {
        {"rw,all_squash,no_root_squash", 4, ",all_squash,"},
        {"rw,no_root_squash,all_squash", 4, ",all_squash,"},
        {"rw,all_squash,root_squash,anonuid=1024", 3, ",all_squash,"},
        {"rw,all_squash,no_all_squash,no_root_squash", 0, ",no_all_squash,"},
        {"rw,all_squash,no_all_squash", 2, ",root_squash,"},
        {"rw,no_root_squash,root_squash", 2, ",root_squash,"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        json(std::string("rules set /volume1/photo '10.0.0.0/8(") + c.words + ")'");
        NFSRuleExt *rule = nullptr;
        ASSERT_EQ(1, VEKONFSRuleExtGet("/etc/exports", "/volume1/photo", &rule));
        EXPECT_EQ(c.squash, rule->clients->squash);
        VEKONFSRuleExtFree(rule);
        const std::string server = serverOptions();
        EXPECT_NE(server.find(c.server), std::string::npos) << server;
        if (c.squash == 0) {
            EXPECT_NE(server.find(",no_root_squash,"), std::string::npos) << server;
        }
    }
}

} // namespace
