/*
 * Cost of the steps that rewrite all three export tables, against table
 * size: VEKONFSRuleSetAll and the move (VEKONFSRuleChangePath) on a model
 * with expansion units, where /etc/exports_map holds every share under its
 * path, side by side with three `sed -i` doing the same edit, one a table;
 * on tables the library wrote last and on tables another program wrote.
 *
 * Works on /etc and /usr/veko/etc: it must only run inside the throwaway
 * appliance root (tests/sandbox/sandbox). scripts/bench runs it.
 *
 *   vekonfs_bench_multi [--sizes=1000,10000,100000,1000000]
 *                       [--tables=uniform,varied] [--summary=FILE]
 *                       [benchmark flags]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "report.h"
#include "tables.h"
#include "vekonfs.h"

namespace {

using bench::Kind;

const char *const kTables[] = {"/etc/exports", "/etc/exports_veko", "/etc/exports_map"};

/* The three tables and the registry of n shares, made once per size. */
struct Tables {
    int n = 0;
    std::string text[3]; /* /etc/exports forces the clients of read-only shares "ro" */
    std::string shares;
};

const Tables &tables(Kind kind, int n)
{
    static std::map<std::pair<Kind, int>, Tables> made;
    Tables &t = made[{kind, n}];
    if (t.n != n) {
        t.n = n;
        t.text[0] = bench::tableText(n, true, kind);
        t.text[1] = t.text[2] = bench::tableText(n, false, kind);
        t.shares = bench::sharesConf(n);
    }
    return t;
}

/* Lays down the tables on a model with expansion units, so that every
   measurement starts from the same files: new files, as another program
   that writes a table makes them, which carry no mark of the library's. */
void install(Kind kind, int n)
{
    const Tables &t = tables(kind, n);
    for (int i = 0; i < 3; ++i) {
        unlink(kTables[i]);
        bench::writeFile(kTables[i], t.text[i]);
    }
    bench::writeFile("/usr/veko/etc/shares.conf", t.shares);
    mkdir("/etc.defaults", 0755);
    bench::writeFile("/etc.defaults/vekoinfo.conf", "support_ebox=yes\n");
}

/* The share the steps change, and the path it moves to and back from. */
std::string target(int n) { return bench::sharePath(bench::middleShare(n)); }
std::string moved(int n) { return target(n) + "/moved"; }

/* Three sed programs, one a table, that drop the entries of `from` and append the share's under `to`. */
std::vector<std::vector<std::string>> sedMoves(Kind kind, int n, const std::string &from, const std::string &to)
{
    const int share = bench::middleShare(n);
    std::vector<std::vector<std::string>> programs;
    for (int i = 0; i < 3; ++i) {
        /* Without its line feed, under the new path. */
        const std::string entry = to + bench::entryText(share, i == 0, kind).substr(1 + target(n).size());
        programs.push_back({"sed", "-i", "-e", "\\#^" + from + "\t#d", "-e", "$a " + entry, kTables[i]});
    }
    return programs;
}

void setTableCounters(benchmark::State &state, Kind kind, int n)
{
    state.counters["shares"] = n;
    state.counters["MiB"] = static_cast<double>(tables(kind, n).text[1].size()) / (1 << 20);
}

/*
 * The steps on tables that the library wrote last, as on an appliance (one
 * step before the timing makes them so), or, `first`, on tables that
 * another program wrote, laid down again before each step.
 */
template <bool first> void setAll(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const int share = bench::middleShare(n);
    const std::string path = target(n);
    const vekonfs::RulePtr rules[2] = {bench::makeRule(share, false, kind), bench::makeRule(share, true, kind)};
    size_t i = 0;
    if (!first && VEKONFSRuleSetAll(path.c_str(), rules[i++ & 1].get()) != 0)
        state.SkipWithError("VEKONFSRuleSetAll failed");
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            install(kind, n);
            state.ResumeTiming();
        }
        if (VEKONFSRuleSetAll(path.c_str(), rules[i++ & 1].get()) != 0)
            state.SkipWithError("VEKONFSRuleSetAll failed");
    }
    setTableCounters(state, kind, n);
}

/* The share moves into a directory of its own and back, turn about. */
template <bool first> void move(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const std::string paths[2] = {target(n), moved(n)};
    size_t i = 0;
    auto step = [&] {
        const std::string &from = paths[i & 1], &to = paths[++i & 1];
        if (VEKONFSRuleChangePath(kTables[1], from.c_str(), to.c_str()) != 0)
            state.SkipWithError("VEKONFSRuleChangePath failed");
    };
    if (!first)
        step();
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            install(kind, n);
            i = 0;
            state.ResumeTiming();
        }
        step();
    }
    setTableCounters(state, kind, n);
}

/* Three `sed -i`, moving the share back and forth as the move does. */
void sedThree(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const std::vector<std::vector<std::string>> programs[2] = {sedMoves(kind, n, target(n), moved(n)),
                                                               sedMoves(kind, n, moved(n), target(n))};
    size_t i = 0;
    for (auto _ : state)
        for (const std::vector<std::string> &sed : programs[i++ & 1])
            if (!bench::runProgram(sed))
                state.SkipWithError("sed -i failed");
    setTableCounters(state, kind, n);
}

std::string key(const char *family, Kind kind, int n)
{
    return std::string(family) + "/" + bench::kindName(kind) + "/" + std::to_string(n);
}

std::string verdict(const bench::Median *a, const bench::Median *b)
{
    return !a || !b ? "not measured" : a->ms <= b->ms ? "met" : "MISSED";
}

void summary(const bench::MedianCollector &c, const std::vector<Kind> &kinds, const std::vector<int> &sizes,
             const char *summaryFile)
{
    std::string out;
    bench::Table goals({"goal", "measured", "verdict"});
    for (Kind kind : kinds) {
        out += std::string("Steps over the three tables, ") + bench::kindName(kind) +
               " table (median ms; first: on tables another program wrote)\n\n";
        bench::Table steps({"shares", "MiB a table", "SetAll", "move", "SetAll first", "move first", "3 sed -i",
                            "SetAll/sed", "move/sed", "first SetAll/sed", "first move/sed"});
        for (int n : sizes) {
            const bench::Median *all = c.find(key("set_all3", kind, n)), *mv = c.find(key("move3", kind, n)),
                                *allFirst = c.find(key("set_all3_first", kind, n)),
                                *mvFirst = c.find(key("move3_first", kind, n)), *sed = c.find(key("sed3", kind, n));
            const double mib = static_cast<double>(tables(kind, n).text[1].size()) / (1 << 20);
            steps.add({std::to_string(n), bench::number(mib, 1), bench::ms(all), bench::ms(mv), bench::ms(allFirst),
                       bench::ms(mvFirst), bench::ms(sed), bench::ratio(all, sed), bench::ratio(mv, sed),
                       bench::ratio(allFirst, sed), bench::ratio(mvFirst, sed)});
            if (n < 100000)
                continue;
            const std::string at = std::string(bench::kindName(kind)) + ", " + std::to_string(n) + " shares: ";
            goals.add({at + "SetAll / 3 sed -i <= 1.0", bench::ratio(all, sed), verdict(all, sed)});
            goals.add({at + "move / 3 sed -i <= 1.0", bench::ratio(mv, sed), verdict(mv, sed)});
        }
        out += steps.str() + "\n";
    }
    out += "Goals of the steps over three tables\n\n" + goals.str();
    bench::putSummary(out, summaryFile);
}

} // namespace

int main(int argc, char **argv)
{
    bench::requireSandbox("rewrites /etc");
    /* sed runs in the C locale, its fastest, as in scripts. */
    setenv("LC_ALL", "C", 1);

    bench::Options options{.sizes = {1000, 10000, 100000, 1000000}, .kinds = {Kind::Uniform, Kind::Varied}};
    bench::parseOptions(argc, argv, &options);
    const std::vector<int> &sizes = options.sizes;
    const std::vector<Kind> &kinds = options.kinds;

    for (Kind kind : kinds)
        for (int n : sizes) {
            struct Family {
                const char *name;
                void (*run)(benchmark::State &, Kind, int);
            };
            for (const Family &f : {Family{"set_all3", setAll<false>}, Family{"move3", move<false>},
                                    Family{"set_all3_first", setAll<true>}, Family{"move3_first", move<true>},
                                    Family{"sed3", sedThree}})
                benchmark::RegisterBenchmark(key(f.name, kind, n).c_str(), f.run, kind, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
        }
    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    summary(collector, kinds, sizes, options.summaryFile);
    return 0;
}
