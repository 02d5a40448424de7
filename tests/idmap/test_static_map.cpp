// The static name map: reading section "Static", filtering in place,
// merging a second hash, removing keys.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "idmap_test_util.h"
#include "sandbox_test.h"
#include "vekocore.h"
#include "vekonfs.h"

using testing::ElementsAre;
using testing::IsEmpty;
using vtest::makeHash;
using vtest::Pairs;
using vtest::pairsOf;

namespace {

// The tests build a hash or write /etc/idmapd.conf by hand, call one of the VEKONFSStaticMap
// functions and compare the pairs that remain, in order, with an expected list. Reading the
// section and searching a hash share one filter, so kFilterPairs and kFilterCases describe the
// rule for both. Get and Append take the address of the caller's pointer because a growing hash
// can move; a smart pointer therefore gives up its hash before such a call and takes back whatever
// the variable holds afterwards.
const char kConf[] = "/etc/idmapd.conf";

class StaticMap : public vtest::SandboxTest {
protected:
    // Checks the recorded unit as well as the code, since several functions set the same code.
    // Callers clear the error between calls, or an earlier refusal would satisfy the check.
    static void expectParamInvalid(const char *unit)
    {
        EXPECT_EQ(vtest::lastError(), ERR_PARAM_INVALID);
        EXPECT_STREQ(VLIBCErrorGetFile(), unit);
    }
};

// Keys of the filter cases: a principal matched by key, one by value only, a
// comment line that holds every filter below, one that matches nothing.
const Pairs kFilterPairs = {
    {"alice@EXAMPLE.TEST", "alice"},
    {"nfs/host@EXAMPLE.TEST", "bob"},
    {"#alice@EXAMPLE.TEST", "alice"},
    {"carol@OTHER.TEST", "carol"},
};

struct FilterCase {
    const char *name;
    // Null and empty are separate inputs with the same outcome: only comment keys are dropped.
    const char *filter;
    // The order counts, because whole vectors are compared.
    std::vector<std::string> kept;
};

const FilterCase kFilterCases[] = {
    {"NoFilterDropsOnlyComments", nullptr, {"alice@EXAMPLE.TEST", "nfs/host@EXAMPLE.TEST", "carol@OTHER.TEST"}},
    {"EmptyFilterMatchesEverything", "", {"alice@EXAMPLE.TEST", "nfs/host@EXAMPLE.TEST", "carol@OTHER.TEST"}},
    {"KeyOrValue", "alice", {"alice@EXAMPLE.TEST"}},
    {"KeyOnly", "EXAMPLE", {"alice@EXAMPLE.TEST", "nfs/host@EXAMPLE.TEST"}},
    {"ValueOnly", "bob", {"nfs/host@EXAMPLE.TEST"}},
    {"CaseMatters", "ALICE", {}},
    {"CommentRemovedEvenWhenMatching", "#alice", {}},
    {"NoMatch", "zzz", {}},
};

std::vector<std::string> keysOf(const VSZHASH *hash)
{
    std::vector<std::string> keys;
    for (const auto &pair : pairsOf(hash))
        keys.push_back(pair.first);
    return keys;
}

TEST_F(StaticMap, SearchFiltersInPlace)
{
    for (const FilterCase &c : kFilterCases) {
        SCOPED_TRACE(c.name);
        // A new hash for each case, as the search removes pairs from the one it gets.
        vtest::HashPtr hash = makeHash(kFilterPairs);
        EXPECT_EQ(VEKONFSStaticMapSearch(hash.get(), c.filter), 0);
        EXPECT_EQ(keysOf(hash.get()), c.kept);
        // Lookup by key must still work after removals, not only walking through the pairs.
        for (const auto &[key, value] : pairsOf(hash.get()))
            EXPECT_STREQ(VLIBCSzHashGetValue(hash.get(), key.c_str()), value.c_str());
    }
}

TEST_F(StaticMap, GetReadsTheSectionThroughTheFilter)
{
    // Written by hand: comments, blank lines, blanks around '=', other sections.
    vtest::writeFile(kConf, "[General]\n"
                            "Domain = example.test\n"
                            "\n"
                            "[Static]\n"
                            "# commented@EXAMPLE.TEST = alice\n"
                            "alice@EXAMPLE.TEST = alice\n"
                            "nfs/host@EXAMPLE.TEST=bob\n"
                            "\n"
                            "[Translation]\n"
                            "Method = nsswitch\n");
    // Neither list has the commented line, nor Domain or Method, which belong to the sections
    // before and after.
    for (const FilterCase &c : {FilterCase{"all", nullptr, {"alice@EXAMPLE.TEST", "nfs/host@EXAMPLE.TEST"}},
                                FilterCase{"filtered", "bob", {"nfs/host@EXAMPLE.TEST"}}}) {
        SCOPED_TRACE(c.name);
        vtest::HashPtr hash = makeHash({});
        // Released before the call because the function may replace the pointer; an owner that
        // kept the old address would free it wrongly.
        VSZHASH *raw = hash.release();
        EXPECT_EQ(VEKONFSStaticMapGet(&raw, c.filter), 0);
        hash.reset(raw);
        EXPECT_EQ(keysOf(hash.get()), c.kept);
    }
    vtest::HashPtr hash = makeHash({});
    VSZHASH *raw = hash.release();
    ASSERT_EQ(VEKONFSStaticMapGet(&raw, nullptr), 0);
    hash.reset(raw);
    EXPECT_EQ(pairsOf(hash.get()), (Pairs{{"alice@EXAMPLE.TEST", "alice"}, {"nfs/host@EXAMPLE.TEST", "bob"}}));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(StaticMap, GetFollowsTheHashWhileItGrows)
{
    std::string content = "[Static]\n";
    Pairs expected;
    for (int i = 0; i < 100; ++i) {
        expected.emplace_back("user" + std::to_string(i) + "@EXAMPLE.TEST", "user" + std::to_string(i));
        content += expected.back().first + "=" + expected.back().second + "\n";
    }
    vtest::writeFile(kConf, content);
    // Room for one pair against a hundred in the file, so the hash has to grow during the read.
    // The owner is made from the pointer as it is after the call.
    VSZHASH *hash = VLIBCSzHashAlloc(1);
    ASSERT_NE(hash, nullptr);
    ASSERT_EQ(VEKONFSStaticMapGet(&hash, nullptr), 0);
    vtest::HashPtr owner(hash);
    EXPECT_EQ(pairsOf(hash), expected);
}

TEST_F(StaticMap, GetWithoutPairsLeavesTheHashAsItWas)
{
    // Without pairs in the section no filtering runs: even a comment key stays.
    const Pairs before = {{"#kept@EXAMPLE.TEST", "alice"}, {"bob@EXAMPLE.TEST", "bob"}};
    const struct {
        const char *name;
        const char *content; // null: no file
    } cases[] = {
        {"missing file", nullptr},
        {"no section", "[General]\nDomain=example.test\n"},
        {"empty section", "[General]\n[Static]\n# only a comment = x\n[Mapping]\nNobody-User=guest\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a file, which is the whole setup of the case with null content.
        vtest::removeFile(kConf);
        if (c.content)
            vtest::writeFile(kConf, c.content);
        vtest::HashPtr hash = makeHash(before);
        VSZHASH *raw = hash.release();
        // "zzz" matches neither pair, so both would be gone if the filter had run.
        EXPECT_EQ(VEKONFSStaticMapGet(&raw, "zzz"), 0);
        hash.reset(raw);
        EXPECT_EQ(pairsOf(hash.get()), before);
    }
    // A missing file counts as an empty map and is not logged, unlike one that cannot be read.
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(StaticMap, GetReportsAnUnreadableFile)
{
    vtest::removeFile(kConf);
    ASSERT_EQ(mkdir(kConf, 0755), 0); // opens, but cannot be read
    vtest::HashPtr hash = makeHash({});
    VSZHASH *raw = hash.release();
    EXPECT_EQ(VEKONFSStaticMapGet(&raw, nullptr), -1);
    hash.reset(raw);
    // The code's value is left open; it must be set, and the log line must carry the same one.
    const int code = vtest::lastError();
    EXPECT_NE(code, 0);
    char expected[160];
    snprintf(expected, sizeof expected,
             "nfs_static_map_get Fail to get IDMAP configuration. szFile=[/etc/idmapd.conf], vekoerr=[0x%04X]", code);
    EXPECT_THAT(logged(), ElementsAre(expected));
}

TEST_F(StaticMap, BadArguments)
{
    vtest::HashPtr hash = makeHash({{"a", "b"}});
    VSZHASH *none = nullptr;
    vtest::ListPtr keys = vtest::makeList({"a"});

    EXPECT_EQ(VEKONFSStaticMapGet(nullptr, nullptr), -1);
    expectParamInvalid("nfs_static_map_get");
    vtest::clearError();
    EXPECT_EQ(VEKONFSStaticMapGet(&none, nullptr), -1);
    expectParamInvalid("nfs_static_map_get");
    vtest::clearError();
    // Search reports its errors under the unit of Get, not under a name of its own.
    EXPECT_EQ(VEKONFSStaticMapSearch(nullptr, "a"), -1);
    expectParamInvalid("nfs_static_map_get");

    VSZHASH *raw = hash.get();
    // One argument is bad at a time, so that no check can hide the absence of another.
    for (auto [ref, add] : {std::pair<VSZHASH **, VSZHASH *>{nullptr, hash.get()}, {&none, hash.get()}, {&raw, nullptr}}) {
        vtest::clearError();
        EXPECT_EQ(VEKONFSStaticMapAppend(ref, add), -1);
        expectParamInvalid("nfs_static_map_append");
    }
    for (auto [h, k] : {std::pair<VSZHASH *, VSZLIST *>{nullptr, keys.get()}, {hash.get(), nullptr}}) {
        vtest::clearError();
        EXPECT_EQ(VEKONFSStaticMapRemove(h, k), -1);
        expectParamInvalid("nfs_static_map_remove");
    }
    // The refused calls changed neither the variable nor the hash.
    EXPECT_EQ(raw, hash.get());
    EXPECT_EQ(pairsOf(hash.get()), (Pairs{{"a", "b"}}));
    EXPECT_THAT(logged(), IsEmpty());
}

TEST_F(StaticMap, SearchOnAnEmptyHash)
{
    vtest::HashPtr hash = makeHash({});
    EXPECT_EQ(VEKONFSStaticMapSearch(hash.get(), "x"), 0);
    EXPECT_EQ(hash->count, 0);
}

TEST_F(StaticMap, AppendSetsEveryPairAndReplacesValues)
{
    const Pairs before = {{"alice@EXAMPLE.TEST", "alice"}, {"bob@EXAMPLE.TEST", "bob"}};
    // A target of capacity 1 must grow: the variable then holds the moved hash.
    VSZHASH *target = makeHash(before, 1).release();
    vtest::HashPtr add = makeHash({{"bob@EXAMPLE.TEST", "root"}, {"carol@EXAMPLE.TEST", "carol"},
                                   {"dave@EXAMPLE.TEST", "dave"}});
    EXPECT_EQ(VEKONFSStaticMapAppend(&target, add.get()), 0);
    vtest::HashPtr owner(target);
    // bob keeps the second place and only changes value to root; carol and dave follow in the
    // order of the added hash.
    EXPECT_EQ(pairsOf(target), (Pairs{{"alice@EXAMPLE.TEST", "alice"}, {"bob@EXAMPLE.TEST", "root"},
                                      {"carol@EXAMPLE.TEST", "carol"}, {"dave@EXAMPLE.TEST", "dave"}}));
    EXPECT_EQ(pairsOf(add.get()).size(), 3u);

    vtest::HashPtr empty = makeHash({});
    EXPECT_EQ(VEKONFSStaticMapAppend(&target, empty.get()), 0);
    // With nothing to add the hash must not move, or owner would hold a stale address.
    EXPECT_EQ(target, owner.get());
    EXPECT_EQ(pairsOf(target).size(), 4u);
}

TEST_F(StaticMap, RemoveTakesOutTheListedKeys)
{
    vtest::HashPtr hash = makeHash({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}});
    // "unknown" and "A" are not in the hash: they are passed over without an error, and "A" does
    // not take out "a". The order of the list does not matter either.
    vtest::ListPtr keys = vtest::makeList({"c", "unknown", "a", "A"});
    EXPECT_EQ(VEKONFSStaticMapRemove(hash.get(), keys.get()), 0);
    EXPECT_EQ(pairsOf(hash.get()), (Pairs{{"b", "2"}, {"d", "4"}}));

    vtest::ListPtr none = vtest::makeList({});
    EXPECT_EQ(VEKONFSStaticMapRemove(hash.get(), none.get()), 0);
    EXPECT_EQ(pairsOf(hash.get()).size(), 2u);
}

} // namespace
