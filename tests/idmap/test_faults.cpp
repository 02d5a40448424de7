// ID mapping when memory or a platform call runs short: every allocation of
// the read, the user list and stream buffer of the write, a pair that cannot
// be merged; and the static-entry rule for users of the test's choosing.
//
// This program puts its own VLIBCSzListAlloc and VLIBCSzHashSetValue in
// front of the platform's, which fail when armed, and its own VLIBUserEnum,
// which can answer with a chosen user list.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "alloc_fault.h"
#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

bool g_failListAlloc = false;
std::string g_failSetKey; // the key whose VLIBCSzHashSetValue fails
std::vector<std::string> g_users; // when not empty, the appliance's only users

template <typename Fn> Fn platform(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

} // namespace

extern "C" VSZLIST *VLIBCSzListAlloc(int capacity)
{
    using Fn = VSZLIST *(*)(int);
    static const Fn real = platform<Fn>("VLIBCSzListAlloc");
    if (g_failListAlloc) {
        g_failListAlloc = false;
        VLIBCErrSetEx(ERR_NO_MEMORY, "sz_list", 1);
        return nullptr;
    }
    return real(capacity);
}

extern "C" int VLIBCSzHashSetValue(VSZHASH **hash, const char *key, const char *value)
{
    using Fn = int (*)(VSZHASH **, const char *, const char *);
    static const Fn real = platform<Fn>("VLIBCSzHashSetValue");
    if (key && g_failSetKey == key) {
        VLIBCErrSetEx(ERR_NO_MEMORY, "sz_hash", 1);
        return -1;
    }
    return real(hash, key, value);
}

extern "C" int VLIBUserEnum(VSZLIST **list, int userClass, int flags)
{
    using Fn = int (*)(VSZLIST **, int, int);
    static const Fn real = platform<Fn>("VLIBUserEnum");
    if (g_users.empty())
        return real(list, userClass, flags);
    for (const std::string &name : g_users)
        if (VLIBCSzListPush(list, name.c_str()) < 0)
            return -1;
    return static_cast<int>(g_users.size());
}

namespace {

using testing::IsEmpty;
using vtest::IDMapPtr;
using vtest::Pairs;

const char kConf[] = "/etc/idmapd.conf";

class Faults : public vtest::SandboxTest {
protected:
    void TearDown() override
    {
        vtest::stopAllocFaults();
        g_failListAlloc = false;
        g_failSetKey.clear();
        g_users.clear();
        SandboxTest::TearDown();
    }
};

TEST_F(Faults, GetFailsWholeWhenAnyAllocationFails)
{
    vtest::writeFile(kConf, "[General]\nDomain=example.test\n[Static]\nsvc@EXAMPLE.TEST=root\n");
    // The record, then the copies of domain, user, group, method and GSS methods.
    for (int n = 1; n <= 6; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        vtest::clearError();
        vtest::failLibraryMalloc(n);
        EXPECT_EQ(VEKONFSIDMapGet(), nullptr);
        EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
        EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_id_map_get");
    }
    vtest::clearError();
    vtest::failHashAlloc();
    EXPECT_EQ(VEKONFSIDMapGet(), nullptr);
    EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY);
    EXPECT_STREQ(VLIBCErrorGetFile(), "nfs_id_map_get");
    EXPECT_THAT(logged(), IsEmpty());

    // Past the last allocation the read succeeds.
    vtest::failLibraryMalloc(7);
    IDMapPtr map(VEKONFSIDMapGet());
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->gssMethods, "static,vekomap");
}

TEST_F(Faults, SetWithoutAUserListTouchesNothing)
{
    vtest::writeFile(kConf, "old\n");
    IDMapPtr map = vtest::makeMap({"example.test", "guest", "users", "nsswitch", "static"}, Pairs{});
    vtest::clearError();
    g_failListAlloc = true;
    EXPECT_EQ(VEKONFSIDMapSet(kConf, map.get()), -1);
    EXPECT_EQ(vtest::readFile(kConf), "old\n");
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(Faults, SetWritesWithoutItsLargeBuffer)
{
    IDMapPtr map = vtest::makeMap({"example.test", "guest", "users", "nsswitch", "static"},
                                  Pairs{{"svc@EXAMPLE.TEST", "root"}});
    vtest::failLibraryMalloc(1); // the stream buffer
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    EXPECT_EQ(vtest::readFile(kConf), "[General]\nDomain=example.test\n[Mapping]\nNobody-User=guest\n"
                                      "Nobody-Group=users\n[Translation]\nMethod=nsswitch\nGSS-Methods=static\n"
                                      "[Static]\nsvc@EXAMPLE.TEST=root\n");
}

TEST_F(Faults, RootIsWrittenWhetherOrNotItIsAUser)
{
    g_users = {"alice"};
    IDMapPtr map = vtest::makeMap({"", "guest", "users", "nsswitch", "static"},
                                  Pairs{{"svc@EXAMPLE.TEST", "root"}, {"alice@EXAMPLE.TEST", "alice"},
                                        {"bob@EXAMPLE.TEST", "bob"}});
    ASSERT_EQ(VEKONFSIDMapSet(kConf, map.get()), 0);
    EXPECT_EQ(vtest::readFile(kConf), "[General]\n[Mapping]\nNobody-User=guest\nNobody-Group=users\n[Translation]\n"
                                      "Method=nsswitch\nGSS-Methods=static\n[Static]\nsvc@EXAMPLE.TEST=root\n"
                                      "alice@EXAMPLE.TEST=alice\n");
}

TEST_F(Faults, AppendStopsAtTheFirstPairThatCannotBeSet)
{
    vtest::HashPtr target = vtest::makeHash({{"a", "1"}});
    vtest::HashPtr add = vtest::makeHash({{"b", "2"}, {"c", "3"}, {"d", "4"}});
    g_failSetKey = "c";
    vtest::clearError();
    VSZHASH *raw = target.release();
    EXPECT_EQ(VEKONFSStaticMapAppend(&raw, add.get()), -1);
    target.reset(raw);
    EXPECT_EQ(vtest::lastError(), ERR_NO_MEMORY); // as the platform left it
    EXPECT_EQ(vtest::pairsOf(target.get()), (Pairs{{"a", "1"}, {"b", "2"}}));
    EXPECT_THAT(logged(), IsEmpty());
}

} // namespace
