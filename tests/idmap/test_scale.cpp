// Writing a large static map for many users: every entry that maps to a user
// is written, in order.
#include <string>

#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"

namespace {

class Scale : public vtest::SandboxTest {};

TEST_F(Scale, TenThousandEntriesForTenThousandUsers)
{
    constexpr int kCount = 10000;
    std::vector<std::string> users;
    vtest::Pairs pairs;
    std::string expected = "[General]\nDomain=example.test\n[Mapping]\nNobody-User=guest\nNobody-Group=users\n"
                           "[Translation]\nMethod=nsswitch\nGSS-Methods=static\n[Static]\n";
    for (int i = 0; i < kCount; ++i) {
        users.push_back("scale" + std::to_string(i));
        // Every tenth entry names nobody known and is left out.
        const std::string value = i % 10 == 9 ? "unknown" + std::to_string(i) : users.back();
        pairs.emplace_back("principal" + std::to_string(i) + "@EXAMPLE.TEST", value);
        if (i % 10 != 9)
            expected += pairs.back().first + "=" + value + "\n";
    }
    vtest::addUsers(users);
    vtest::IDMapPtr map = vtest::makeMap({"example.test", "guest", "users", "nsswitch", "static"}, pairs);
    ASSERT_EQ(VEKONFSIDMapSet("/etc/idmapd.conf", map.get()), 0);
    EXPECT_EQ(vtest::readFile("/etc/idmapd.conf"), expected);
}

} // namespace
