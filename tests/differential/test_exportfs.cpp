// The parser and the table writer against exportfs, the server's own reader:
// for every input, (a) the parser's record of each client must be what
// exportfs exports (etab), and (b) one rewrite of a share through the
// library must leave exportfs's view of every other share as it was, or be
// refused with the table unchanged.
//
// The inputs are the tables of corpus/ and known/, as they are and changed
// in bytes and tokens (mutator.cpp). Disagreements of a class listed in
// known.cpp are counted, any other fails the test and is written out as
// INPUT.exports (the table) and INPUT.txt (what each reader saw) in
// VEKONFS_ORACLE_FINDINGS (default: differential_findings in the working
// directory): the table becomes a case of known/ or, once it agrees, of
// corpus/. VEKONFS_ORACLE_FIRST and VEKONFS_ORACLE_INPUTS choose the inputs
// (scripts/differential runs many in parallel); with VEKONFS_ORACLE_WRITE_KNOWN
// set, the inputs of known classes are written out too, as CLASS-input-N.exports.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>

#include "known.h"
#include "oracle.h"
#include "rules_test_util.h"
#include "sandbox_test.h"
#include "write_test_util.h"

using namespace dtest;

namespace {

struct Case {
    std::string name, table;
};

// The tables of one folder of cases, by name.
std::vector<Case> casesIn(const std::string &folder)
{
    std::vector<Case> out;
    const std::string dir = std::string(getenv("VEKONFS_SOURCE_DIR")) + "/tests/differential/" + folder;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        if (entry.path().extension() == ".exports")
            out.push_back({entry.path().stem().string(), vtest::readFile(entry.path().string())});
    std::sort(out.begin(), out.end(), [](const Case &a, const Case &b) { return a.name < b.name; });
    return out;
}

unsigned long envNumber(const char *name, unsigned long fallback)
{
    const char *text = getenv(name);
    return text && *text ? strtoul(text, nullptr, 10) : fallback;
}

class ExportfsOracle : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        vtest::SandboxTest::SetUp();
        vtest::useParser(vtest::kRealParser);
        for (const std::string &p : kShares) {
            vtest::addShare(std::filesystem::path(p).filename().string(), p);
            std::filesystem::create_directories(p);
        }
        // The host names of the corpus resolve; exportfs exports nothing to
        // one that does not.
        vtest::writeFile("/etc/hosts", "127.0.0.1 localhost\n10.1.0.1 master\n10.1.0.2 trusty\n10.1.0.3 pc001\n"
                                       "10.1.0.4 server\n10.1.0.5 buildhost1.local.domain\n10.1.0.6 client.lan\n");
        parser_ = std::make_unique<ptest::Parser>();
        ASSERT_TRUE(parser_->loaded());
        oracle_ = std::make_unique<Oracle>(*parser_, [this] { return logged(); });
    }

    // A case with every share as the target, set and removed: the first
    // verdict that disagrees, or the last one.
    std::pair<Input, Verdict> checkCase(const std::string &table)
    {
        std::pair<Input, Verdict> last;
        for (const std::string &target : kShares)
            for (bool remove : {false, true}) {
                Input in{table, target, remove, "none"};
                Verdict v = oracle_->check(in);
                last = {in, v};
                if (!v.agreed())
                    return last;
            }
        return last;
    }

    std::unique_ptr<ptest::Parser> parser_;
    std::unique_ptr<Oracle> oracle_;
};

// Every table of the corpus reads alike and survives every rewrite.
TEST_F(ExportfsOracle, CorpusAgrees)
{
    for (const Case &c : casesIn("corpus")) {
        const auto [in, v] = checkCase(c.table);
        EXPECT_TRUE(v.agreed()) << "corpus/" << c.name << ".exports:\n" << describe(in, v);
    }
}

// Every known disagreement is still one, of its class; one that agrees now
// is reported, so that the list shrinks as the readers come together.
TEST_F(ExportfsOracle, KnownDisagreementsStillDisagree)
{
    std::map<std::string, int> cases;
    for (const Case &c : casesIn("known")) {
        const std::string name = c.name.substr(0, c.name.find('-'));
        const auto k = std::find_if(knownDisagreements().begin(), knownDisagreements().end(),
                                    [&](const Known &known) { return name == known.name; });
        if (k == knownDisagreements().end()) {
            ADD_FAILURE() << "known/" << c.name << ".exports names no class of known.cpp";
            continue;
        }
        ++cases[name];
        const auto [in, v] = checkCase(c.table);
        if (v.agreed())
            ADD_FAILURE() << "known/" << c.name << ".exports now agrees with exportfs: move it to corpus/"
                          << " (and drop the class " << name << " from known.cpp with its last case):\n"
                          << describe(in, v);
        else
            EXPECT_TRUE(k->matches(in, v))
                << "known/" << c.name << ".exports disagrees otherwise than " << name << ":\n"
                << describe(in, v);
    }
    for (const Known &k : knownDisagreements())
        EXPECT_GT(cases[k.name], 0) << "the class " << k.name << " has no case in known/";
}

// Changed tables: no disagreement but the known ones.
TEST_F(ExportfsOracle, ChangedTablesAgree)
{
    std::vector<std::string> seeds;
    for (const char *folder : {"corpus", "known"})
        for (const Case &c : casesIn(folder))
            seeds.push_back(c.table);
    Mutator mutator(seeds);
    const unsigned long first = envNumber("VEKONFS_ORACLE_FIRST", 1);
    const unsigned long count = envNumber("VEKONFS_ORACLE_INPUTS", 300);
    const char *findings = getenv("VEKONFS_ORACLE_FINDINGS");
    const std::filesystem::path out = findings && *findings ? findings : "differential_findings";
    unsigned long agreed = 0, refused = 0, readerAgreed = 0, fresh = 0;
    std::map<std::string, unsigned long> known, refusals;
    for (unsigned long n = first; n < first + count; ++n) {
        const Input in = mutator.make(n);
        const Verdict v = oracle_->check(in);
        readerAgreed += v.reader.empty();
        if (v.agreed()) {
            if (v.rewrite.kind == vtest::Outcome::kRefused) {
                ++refused;
                // Why, without the entry it names.
                ++refusals[v.rewrite.detail.substr(0, v.rewrite.detail.find(" ("))];
            } else {
                ++agreed;
            }
            continue;
        }
        if (const Known *k = knownFor(in, v)) {
            ++known[k->name];
            // Cases for known/ when a class's own cases come to agree.
            if (getenv("VEKONFS_ORACLE_WRITE_KNOWN")) {
                std::filesystem::create_directories(out);
                vtest::writeFile((out / (std::string(k->name) + "-input-" + std::to_string(n) + ".exports")).string(),
                                 in.table);
            }
            continue;
        }
        ++fresh;
        std::filesystem::create_directories(out);
        const std::string stem = (out / ("input-" + std::to_string(n))).string();
        vtest::writeFile(stem + ".exports", in.table);
        vtest::writeFile(stem + ".txt", describe(in, v));
        ADD_FAILURE() << "input " << n << " (written to " << stem << ".exports):\n" << describe(in, v);
    }
    unsigned long knownTotal = 0;
    std::string byClass;
    for (const auto &[name, number] : known) {
        knownTotal += number;
        byClass += " " + name + "=" + std::to_string(number);
    }
    // The figures of the run, for docs/reliability.md (scripts/differential adds them up).
    printf("[ figures  ] inputs %lu (%lu to %lu): agreed %lu, refused %lu, disagreed %lu (known %lu, new %lu); "
           "reader agreed %lu\n",
           count, first, first + count - 1, agreed, refused, knownTotal + fresh, knownTotal, fresh, readerAgreed);
    printf("[ figures  ] known:%s\n", byClass.c_str());
    for (const auto &[why, number] : refusals)
        printf("[ figures  ] refused %lu: %s\n", number, why.c_str());
}

} // namespace
