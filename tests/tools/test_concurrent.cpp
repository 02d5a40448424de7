// Ten tool processes changing one file at once: every read-modify-write
// command keeps the changes of the others (they serialise on the tool's
// edit lock, /run/vekonfs.lock).
#include <string>
#include <vector>

#include "tool_test.h"

namespace {

using ttest::Json;

constexpr int kProcesses = 10;

class ToolConcurrent : public ttest::ToolTest {
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        ASSERT_EQ(vtest::run("id alice >/dev/null 2>&1 || useradd -M alice"), 0);
        vtest::writeFile("/etc/idmapd.conf", "[General]\nDomain = localdomain\n[Static]\nkeep@X = root\n");
        vtest::writeFile("/etc/nfs/veko_nfs_conf", "udp_read_size=8192\nudp_write_size=8192\n");
    }

    // Runs the commands at once, each as its own process, and waits for all;
    // every one must exit 0.
    static void together(const std::vector<std::string> &commands)
    {
        std::string script = "pids=''; ";
        for (size_t i = 0; i < commands.size(); ++i)
            script += "/usr/bin/vekonfs " + commands[i] + " >/dev/null 2>/tmp/err" + std::to_string(i) +
                      " & pids=\"$pids $!\"; ";
        script += "status=0; for p in $pids; do wait $p || status=1; done; exit $status";
        std::string output;
        EXPECT_EQ(vtest::run(script, &output), 0) << output << vtest::readFile("/tmp/err0");
    }
};

TEST_F(ToolConcurrent, StaticAddsAndRemovesAllStay)
{
    std::vector<std::string> adds;
    for (int i = 0; i < kProcesses; ++i)
        adds.push_back("idmap static add nfs/c" + std::to_string(i) + "@X=alice");
    together(adds);
    Json map = json("idmap static list");
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(map["nfs/c" + std::to_string(i) + "@X"], "alice") << i;
    EXPECT_EQ(map["keep@X"], "root");
    EXPECT_EQ(map.size(), static_cast<size_t>(kProcesses + 1));

    std::vector<std::string> removes;
    for (int i = 0; i < kProcesses; ++i)
        removes.push_back("idmap static remove nfs/c" + std::to_string(i) + "@X");
    together(removes);
    EXPECT_EQ(json("idmap static list"), Json::parse(R"({"keep@X": "root"})"));
}

TEST_F(ToolConcurrent, SettingsOfOtherKeysStay)
{
    // Each idmap and service key is set by one or two of the processes; a
    // key ends with one of its own values, never with the one before.
    const std::vector<std::string> idmapKeys = {"domain", "nobody-user", "nobody-group", "method", "gss-methods"};
    std::vector<std::string> idmapSets;
    for (int i = 0; i < kProcesses; ++i)
        idmapSets.push_back("idmap set " + idmapKeys[i % idmapKeys.size()] + "=v" + std::to_string(i));
    together(idmapSets);
    Json settings = json("idmap show");
    for (size_t k = 0; k < idmapKeys.size(); ++k) {
        const std::string value = settings[idmapKeys[k]];
        EXPECT_TRUE(value == "v" + std::to_string(k) || value == "v" + std::to_string(k + idmapKeys.size()))
            << idmapKeys[k] << "=" << value;
    }
    EXPECT_EQ(settings["static"]["keep@X"], "root");

    struct Key {
        std::string name;
        int first; // process i sets first + i
    };
    const std::vector<Key> serviceKeys = {
        {"statd-port", 4000}, {"nlm-port", 5000}, {"udp-read-size", 4096}, {"udp-write-size", 8000}, {"custom-ports", 0}};
    std::vector<std::string> serviceSets;
    for (int i = 0; i < kProcesses; ++i) {
        const Key &key = serviceKeys[i % serviceKeys.size()];
        std::string value = key.name == "custom-ports" ? (i % 2 ? "yes" : "no") : std::to_string(key.first + i);
        serviceSets.push_back("service set " + key.name + "=" + value);
    }
    together(serviceSets);
    Json conf = json("service show");
    for (size_t k = 0; k < serviceKeys.size(); ++k) {
        const Key &key = serviceKeys[k];
        if (key.name == "custom-ports")
            continue; // a switch: both of its values were set
        const int value = conf[key.name];
        EXPECT_TRUE(value == key.first + static_cast<int>(k) ||
                    value == key.first + static_cast<int>(k + serviceKeys.size()))
            << key.name << "=" << value;
    }
}

// `kernel apply` reads the settings file: with ten processes each setting
// a size and applying it, the server ends with the file's sizes.
TEST_F(ToolConcurrent, KernelApplyEndsWithTheFilesValues)
{
    vtest::writeFile("/proc/fs/nfsd/udppacketsize", "8192 8192");
    vtest::writeFile("/proc/fs/nfsd/unix_privilege_enable", "0");
    std::vector<std::string> commands;
    for (int i = 0; i < kProcesses; ++i)
        commands.push_back("service set udp-read-size=" + std::to_string(5000 + i) +
                           " udp-write-size=" + std::to_string(6000 + i) + " && /usr/bin/vekonfs kernel apply");
    together(commands);
    Json conf = json("service show");
    EXPECT_EQ(vtest::readFile("/proc/fs/nfsd/udppacketsize"),
              std::to_string(conf["udp-read-size"].get<int>()) + " " + std::to_string(conf["udp-write-size"].get<int>()));
}

// A change waits while another process holds the tool's lock, and goes on
// when it is released; the lock is the tool's own, not the library's.
TEST_F(ToolConcurrent, AChangeWaitsForTheHolderOfTheLock)
{
    std::string output;
    ASSERT_EQ(vtest::run("flock /run/vekonfs.lock sh -c 'touch /tmp/held; while [ ! -e /tmp/go ]; do sleep 0.05; done' & "
                         "while [ ! -e /tmp/held ]; do sleep 0.05; done; "
                         "(/usr/bin/vekonfs idmap static add nfs/late@X=alice >/dev/null; touch /tmp/done) & "
                         "sleep 0.5; [ -e /tmp/done ] && echo early; touch /tmp/go; wait; [ -e /tmp/done ] && echo done",
                         &output),
              0);
    EXPECT_EQ(output, "done\n");
    EXPECT_EQ(json("idmap static list")["nfs/late@X"], "alice");
}

} // namespace
