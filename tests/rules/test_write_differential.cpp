// Differential test against the NFS server's own tools: random tables in the
// exports(5) syntax that exportfs accepts, each rewritten once for one share
// through the library. exportfs's parsed view (/var/lib/nfs/etab) of every
// other share must be the same before and after, or the rewrite must be
// refused with the table left as it was.
//
// VEKONFS_DIFF_TABLES sets the number of tables (default 500; the long run
// in docs/reliability.md uses many thousands), VEKONFS_DIFF_SEED the first
// seed. A failure prints the seed and the table, so that it can be kept as a
// case in RegressionTables below.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "etab_view.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "vekonfs.h"
#include "write_test_util.h"

using namespace vtest;

namespace {

// Shares the rewrites may target, and other paths of the tables.
const std::vector<std::string> kShares = {"/volume1/s0", "/volume1/s1", "/volume1/s2", "/volume1/s3"};
const std::vector<std::string> kOtherPaths = {"/volume1/o a", "/volume1/o#b", "/volume1/\xc3\xbc", "/volume2/deep/x",
                                              "/volume1/o\\c", "/volume1/" + std::string(120, ' ') + "x"};

// Random tables from the exports(5) grammar as exportfs 2.6 takes it.
class TableGenerator {
public:
    explicit TableGenerator(unsigned seed) : rng_(seed) {}

    std::string table()
    {
        std::string out;
        const int lines = pick(1, 7);
        for (int i = 0; i < lines; ++i) {
            if (chance(10))
                out += "# a comment " + std::to_string(i) + "\n";
            if (chance(10))
                out += "\n";
            out += line();
            if (chance(10))
                out += " # trailing comment";
            out += "\n";
        }
        return out;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    bool chance(int percent) { return pick(1, 100) <= percent; }
    template <typename T> const T &one(const std::vector<T> &v) { return v[pick(0, static_cast<int>(v.size()) - 1)]; }

    std::string separator() { return chance(8) ? " \\\n\t" : one<std::string>({" ", "\t", "  "}); }

    std::string path()
    {
        const std::string p = chance(70) ? one(kShares) : one(kOtherPaths);
        std::string out;
        const bool quote = chance(50);
        for (unsigned char c : p) {
            if (c == ' ' || c == '\\' || (c == '#' && !quote) || (!quote && chance(3) && c == 'o')) {
                char esc[8];
                snprintf(esc, sizeof esc, "\\%03o", c);
                out += esc;
            } else {
                out += static_cast<char>(c);
            }
        }
        return quote ? "\"" + out + "\"" : out;
    }

    std::string host()
    {
        static const std::vector<std::string> hosts = {
            "10.0.0.1",   "10.0.0.2",         "192.168.0.0/16", "10.1.0.0/255.255.0.0", "2001:db8::/64", "fe80::1",
            "*",          "*.example.com",    "ws?.lan",        "ws[0-9].lan",          "@trusted",      "gss/krb5",
            "localhost",  "10.0.0.3",         "172.16.0.0/12",
        };
        return one(hosts);
    }

    std::string number(bool fsid)
    {
        static const std::vector<std::string> ids = {"0",          "1",   "65534", "-1",         "+5",
                                                     "4294967295", "-2",  "1024",  "2147483648", "99999999999",
                                                     "007"};
        static const std::vector<std::string> fsids = {"0x10", "010", "0", "1", "-1", "4294967295", "0X7f", "+3", "12"};
        return fsid ? one(fsids) : one(ids);
    }

    std::string flavours()
    {
        static const std::vector<std::string> names = {"sys", "krb5", "krb5i", "krb5p", "unix", "none", "null"};
        std::string out = one(names);
        for (int n = pick(0, 2); n > 0; --n)
            out += ":" + one(names);
        return out;
    }

    std::string option(bool defaults)
    {
        static const std::vector<std::string> flags = {
            "ro",          "rw",          "sync",          "async",          "wdelay",        "no_wdelay",
            "hide",        "nohide",      "crossmnt",      "nocrossmnt",     "secure",        "insecure",
            "root_squash", "no_root_squash", "all_squash", "no_all_squash",  "subtree_check", "no_subtree_check",
            "secure_locks", "insecure_locks", "auth_nlm",  "no_auth_nlm",    "acl",           "no_acl",
            "nordirplus",  "security_label", "pnfs",       "no_pnfs",
        };
        switch (pick(0, 14)) {
        case 0:
            return "anonuid=" + number(false);
        case 1:
            return "anongid=" + number(false);
        case 2:
            return "fsid=" + (chance(20) ? std::string("root") : number(true));
        case 3:
            return "fsid=" + one<std::string>({"0123456789abcdef0123456789abcdef",
                                               "01234567-89ab-cdef-0123-456789ABCDEF",
                                               "zz0123456789abcdef0123456789abcdef"});
        case 4:
            return one<std::string>({"mountpoint", "mp", "mp=/volume1", "mountpoint=/m\" \"n"});
        case 5:
            return one<std::string>({"refer=/a@h1+h2:/b@h3", "replicas=/x@y"});
        case 6:
        case 7:
            return "sec=" + flavours();
        case 9:
            // Values that bring a client word near what exportfs reads.
            if (chance(30))
                return "mp=/" + std::string(static_cast<size_t>(pick(200, 470)), 'm');
            return one(flags);
        case 8:
            if (!defaults)
                return one<std::string>({"squash_uids=0-99", "squash_uids=500", "squash_gids=7-8"});
            [[fallthrough]];
        default:
            return one(flags);
        }
    }

    std::string options(bool defaults)
    {
        std::string out;
        for (int n = pick(defaults ? 1 : 0, 6); n > 0; --n)
            out += (out.empty() ? "" : ",") + option(defaults);
        return out;
    }

    // A client word within the 511 bytes that exportfs reads.
    std::string client()
    {
        for (;;) {
            std::string word = anyClient();
            if (word.size() <= 511)
                return word;
        }
    }

    std::string anyClient()
    {
        std::string word;
        if (chance(10))
            word = "(" + options(false) + ")";
        else if (chance(20))
            word = host();
        else
            word = host() + "(" + options(false) + ")";
        // Quotes anywhere in a word are taken out.
        if (chance(10) && word.size() > 2) {
            const size_t at = static_cast<size_t>(pick(1, static_cast<int>(word.size()) - 1));
            word = word.substr(0, at) + "\"\"" + word.substr(at);
        }
        return word;
    }

    std::string defaultWord()
    {
        for (;;) {
            std::string word = "-" + options(true);
            if (word.size() <= 511)
                return word;
        }
    }

    std::string line()
    {
        std::string out = path();
        const int words = pick(0, 4);
        bool afterDefaults = false;
        for (int i = 0; i < words; ++i) {
            if (!afterDefaults && chance(25)) {
                out += separator() + defaultWord();
                afterDefaults = true;
                // The server takes a second default word in a row for a host.
                if (chance(5))
                    out += separator() + defaultWord();
                else
                    continue;
            }
            out += separator() + client();
            afterDefaults = false;
        }
        return out;
    }

    std::mt19937 rng_;
};

class WriteDifferential : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        useParser(kRealParser);
        for (const std::string &p : kShares) {
            addShare(std::filesystem::path(p).filename().string(), p);
            std::filesystem::create_directories(p);
        }
        for (const std::string &p : kOtherPaths)
            std::filesystem::create_directories(p);
    }

    // One table, one rewrite of `target` (a new rule, or a removal), for a
    // table that exportfs reads whole.
    Outcome tryTable(const std::string &table, const std::string &target, bool remove)
    {
        // What the previous table logged; the capture holds only so much.
        log()->take();
        writeFile(kExports, table);
        std::string before, messages;
        if (!exportAll(&before, &messages))
            return {Outcome::kSkipped, messages};
        return rewriteOnce(table, before, true, target, remove, [this] { return logged(); });
    }
};

unsigned envNumber(const char *name, unsigned fallback)
{
    const char *text = getenv(name);
    return text && *text ? static_cast<unsigned>(strtoul(text, nullptr, 10)) : fallback;
}

TEST_F(WriteDifferential, RandomTablesKeepEveryOtherShare)
{
    const unsigned tables = envNumber("VEKONFS_DIFF_TABLES", 500);
    const unsigned firstSeed = envNumber("VEKONFS_DIFF_SEED", 1);
    unsigned counts[4] = {};
    std::map<std::string, unsigned> refusals;
    for (unsigned seed = firstSeed; seed < firstSeed + tables; ++seed) {
        TableGenerator generate(seed);
        const std::string table = generate.table();
        const std::string &target = kShares[seed % kShares.size()];
        const Outcome o = tryTable(table, target, seed % 5 == 0);
        ++counts[o.kind];
        if (o.kind == Outcome::kRefused)
            ++refusals[o.detail];
        if (o.kind == Outcome::kDisagreed)
            ADD_FAILURE() << "seed " << seed << ", target " << target << ", table:\n" << table << "\n" << o.detail;
    }
    // The figures of the run, for docs/reliability.md.
    printf("[ figures  ] tables tried %u (seeds %u to %u): agreed %u, refused %u, not accepted by exportfs %u, "
           "disagreed %u\n",
           tables, firstSeed, firstSeed + tables - 1,
           counts[Outcome::kAgreed], counts[Outcome::kRefused], counts[Outcome::kSkipped],
           counts[Outcome::kDisagreed]);
    for (const auto &[what, count] : refusals)
        printf("[ figures  ] refused for %s: %u\n", what.c_str(), count);
    // The generator writes what exportfs takes; rewrites are mostly possible.
    EXPECT_LT(counts[Outcome::kSkipped], tables / 20 + 1);
    EXPECT_GT(counts[Outcome::kAgreed], tables / 2);
}

struct Regression {
    const char *name;
    const char *table;
    bool refused; // whether the rewrite is refused
};

void PrintTo(const Regression &r, std::ostream *os) { *os << r.name; }

class RegressionTables : public WriteDifferential, public ::testing::WithParamInterface<Regression> {};

TEST_P(RegressionTables, KeepEveryOtherShare)
{
    const Outcome o = tryTable(GetParam().table, "/volume1/s0", false);
    EXPECT_EQ(o.kind, GetParam().refused ? Outcome::kRefused : Outcome::kAgreed) << o.detail;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegressionTables,
    ::testing::Values(
        // A flavour named again keeps its access: krb5 stays read-only.
        Regression{"flavour_named_again", "/volume1/s1 10.0.0.1(sec=krb5,ro,sec=sys,rw,sec=krb5,no_subtree_check)\n",
                   false},
        Regression{"unix_flavour_and_numbers",
                   "/volume1/s1 10.0.0.1(rw,sec=unix) 10.0.0.2(fsid=0x10) 10.0.0.3(anonuid=+5) 10.0.0.4(fsid=010)\n",
                   false},
        // Only the first default word applies; the second names no host.
        Regression{"second_default_word", "/volume1/s1 -rw -no_root_squash 10.0.0.1\n", false},
        Regression{"bits_of_parsed_entries",
                   "/volume1/s1 10.0.0.1(nordirplus,pnfs,security_label) 10.0.0.2(sync) 10.0.0.3(async,no_wdelay)\n",
                   false},
        Regression{"squash_ranges", "/volume1/s1 10.0.0.1(squash_uids=0-99,squash_uids=500,squash_gids=7)\n", false},
        Regression{"quoted_values", "/volume1/s1 10.0.0.1(rw,\"mp=/m n\")\n", false},
        // Default options before two clients would make each client word
        // longer than exportfs reads: each client gets a line of its own,
        // the long texts in its default word.
        Regression{"long_default_options",
                   "/volume1/s1 -rw,no_subtree_check,refer=/a@"
                   "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                   "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                   "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                   "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                   "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh 10.0.0.1 10.0.0.2\n",
                   false},
        // exportfs ends a client's option list at its first ')', escaped
        // or not: texts holding one are written in a default word.
        Regression{"parenthesis_in_default_texts",
                   "/volume1/s1 -rw,no_subtree_check,refer=/a@h)x 10.0.0.1 10.0.0.2\n"
                   "/volume1/s2 -replicas=/b@h\\051y,no_subtree_check 10.0.0.3\n",
                   false},
        // A host name that leaves no room for the options written with it.
        Regression{"long_host", "/volume1/s1 *.hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh"
                                "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhh.lan(rw)\n",
                   true},
        // Access that differs between the entry and every flavour: a line of
        // its own, or refused for an export the line leaves implied.
        Regression{"entry_apart_from_its_flavours", "/volume1/s1 -sec=sys:krb5,rw 10.0.0.1(ro) 10.0.0.2\n", false},
        Regression{"implied_entry_apart_from_its_flavours", "/volume1/s1 -sec=sys,rw 10.0.0.1 -ro\n", true}),
    [](const ::testing::TestParamInfo<Regression> &info) { return std::string(info.param.name); });

// A new client, path or key whose written form the server's tools could not
// read back is refused before anything is written.
TEST_F(WriteDifferential, NewEntriesTheServerCouldNotReadAreRefused)
{
    const std::string table = "/volume1/s1 10.0.0.1(rw)\n";
    writeFile(kExports, table);
    for (size_t length : {433u, 600u, 1023u}) {
        auto rule = makeRuleExt("/volume1/s0", {{std::string(length, 'h')}});
        EXPECT_EQ(-1, VEKONFSRuleExtSet(kExports, "/volume1/s0", rule.get())) << length;
        EXPECT_EQ(ERR_PARAM_INVALID, lastError());
    }
    EXPECT_EQ(table, readFile(kExports));
    // Keys of /etc/exports_map up to the longest path the readers take are kept.
    auto rule = makeRuleExt("/volume1/s0", {{"10.0.0.1"}});
    EXPECT_EQ(-1, VEKONFSRuleExtSet(kMap, std::string(1025, 'k').c_str(), rule.get()));
    EXPECT_EQ(ERR_PARAM_INVALID, lastError());
    EXPECT_FALSE(exists(kMap));
    const std::string key(1024, 'k');
    ASSERT_EQ(0, VEKONFSRuleExtSet(kMap, key.c_str(), rule.get()));
    NFSRuleExt *back = nullptr;
    ASSERT_EQ(1, VEKONFSRuleExtGet(kMap, key.c_str(), &back));
    VEKONFSRuleExtFree(back);
    // A path of blanks is written escaped, four bytes each, and still read.
    const std::string spaced = "/volume1/" + std::string(200, ' ') + "/" + std::string(100, ' ');
    std::filesystem::create_directories(spaced);
    addShare("spaced", spaced);
    auto spacedRule = makeRuleExt(spaced, {{"10.0.0.1"}});
    ASSERT_EQ(0, VEKONFSRuleExtSet(kExports, spaced.c_str(), spacedRule.get()));
    std::string etab, messages;
    EXPECT_TRUE(exportAll(&etab, &messages)) << messages;
    EXPECT_NE(std::string::npos, etab.find(etabPath(spaced) + "\t10.0.0.1(")) << etab;
}

} // namespace
