/*
 * The tool's listing of every share against table size: `vekonfs rules
 * list` of one table and of all three, as text and as JSON, beside one
 * `sed -n` pass over the same files, and the listing's peak memory.
 *
 * It lays down /etc/exports, /etc/exports_veko and /etc/exports_map, so it
 * must only run inside the throwaway appliance root (tests/sandbox/sandbox),
 * where they lie on a tmpfs. scripts/bench runs it.
 *
 *   vekonfs_bench_list [--sizes=1000,10000,100000] [--tables=uniform,varied]
 *                      [--summary=FILE] [benchmark flags]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report.h"
#include "tables.h"

namespace {

using bench::Kind;

const char kTool[] = "/usr/bin/vekonfs";
const std::vector<std::string> kTables = {"/etc/exports", "/etc/exports_veko", "/etc/exports_map"};
const char kKept[] = "/etc/.vekonfs_bench_list"; /* on the same file system as the tables */

using bench::die;

std::string keptFile(Kind kind, int n, size_t table)
{
    return std::string(kKept) + "/" + bench::kindName(kind) + "-" + std::to_string(n) + "-" + std::to_string(table);
}

/* Writes the three tables of every size once; /etc/exports holds the
   read-only forms, the map the same entries as /etc/exports_veko. */
void keepTables(const std::vector<Kind> &kinds, const std::vector<int> &sizes)
{
    mkdir(kKept, 0755);
    for (Kind kind : kinds)
        for (int n : sizes) {
            const std::string veko = bench::tableText(n, false, kind);
            bench::writeFile(keptFile(kind, n, 0), bench::tableText(n, true, kind));
            bench::writeFile(keptFile(kind, n, 1), veko);
            bench::writeFile(keptFile(kind, n, 2), veko);
        }
}

/* Makes the kept tables of this size the export tables: hard links, so that
   switching sizes between runs costs no copy (listing changes nothing). */
void install(Kind kind, int n)
{
    for (size_t t = 0; t < kTables.size(); ++t) {
        unlink(kTables[t].c_str());
        if (link(keptFile(kind, n, t).c_str(), kTables[t].c_str()) != 0)
            die("cannot link " + kTables[t]);
    }
}

/* The sed program that prints the middle share's line of each file: one pass over them. */
std::vector<std::string> sedPass(int n, const std::vector<std::string> &files)
{
    std::vector<std::string> argv = {"sed", "-n", "\\#^" + bench::sharePath(bench::middleShare(n)) + "\t#p"};
    argv.insert(argv.end(), files.begin(), files.end());
    return argv;
}

std::vector<std::string> toolList(bool json, bool allTables)
{
    std::vector<std::string> argv = {kTool};
    if (json)
        argv.push_back("--json");
    argv.insert(argv.end(), {"rules", "list"});
    if (!allTables)
        argv.insert(argv.end(), {"--table", kTables[1]});
    return argv;
}

/* The programs measured, by family name: the tool's listings and sed. */
struct Family {
    const char *name;
    std::vector<std::string> (*argv)(int n);
};
const Family kFamilies[] = {
    {"list", [](int) { return toolList(false, false); }},
    {"list_json", [](int) { return toolList(true, false); }},
    {"sed_pass", [](int n) { return sedPass(n, {kTables[1]}); }},
    {"list_all", [](int) { return toolList(false, true); }},
    {"list_all_json", [](int) { return toolList(true, true); }},
    {"sed_pass_all", [](int n) { return sedPass(n, kTables); }},
};

void runFamily(benchmark::State &state, const Family *family, Kind kind, int n)
{
    install(kind, n);
    const std::vector<std::string> argv = family->argv(n);
    for (auto _ : state)
        if (!bench::runProgram(argv))
            state.SkipWithError((argv[0] + " failed").c_str());
    state.counters["shares"] = n;
}

/* Peak memory of each program, each started from the small launcher. */
void peakMemory(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    std::vector<double> kib(std::size(kFamilies));
    for (auto _ : state)
        for (size_t f = 0; f < kib.size(); ++f)
            if ((kib[f] = bench::maxrss(kFamilies[f].argv(n))) < 0)
                state.SkipWithError("a peak memory run failed");
    for (size_t f = 0; f < kib.size(); ++f)
        state.counters[kFamilies[f].name] = kib[f];
}

std::string key(const char *family, Kind kind, int n)
{
    return std::string(family) + "/" + bench::kindName(kind) + "/" + std::to_string(n);
}

std::string summary(const bench::MedianCollector &c, const std::vector<Kind> &kinds, const std::vector<int> &sizes)
{
    using bench::ms;
    using bench::ratio;
    std::string out;
    bench::Table goals({"goal", "measured", "verdict"});
    for (Kind kind : kinds) {
        out += std::string("Listing every share, ") + bench::kindName(kind) + " table (median ms)\n\n";
        bench::Table times({"shares", "list", "--json", "sed -n", "list/sed", "--json/sed", "3 tables: list", "--json",
                            "sed -n", "list/sed", "--json/sed"});
        for (int n : sizes) {
            auto m = [&](const char *family) { return c.find(key(family, kind, n)); };
            times.add({std::to_string(n), ms(m("list")), ms(m("list_json")), ms(m("sed_pass")),
                       ratio(m("list"), m("sed_pass")), ratio(m("list_json"), m("sed_pass")), ms(m("list_all")),
                       ms(m("list_all_json")), ms(m("sed_pass_all")), ratio(m("list_all"), m("sed_pass_all")),
                       ratio(m("list_all_json"), m("sed_pass_all"))});
        }
        out += times.str();

        out += std::string("\nPeak memory of the listing, ru_maxrss, ") + bench::kindName(kind) + " table (KiB)\n\n";
        bench::Table memory({"shares", "list", "--json", "sed -n", "3 tables: list", "--json", "sed -n"});
        for (int n : sizes) {
            const bench::Median *m = c.find(key("list_memory", kind, n));
            std::vector<std::string> row = {std::to_string(n)};
            for (const Family &f : kFamilies)
                row.push_back(m ? bench::number(m->counters.at(f.name), 0) : "-");
            memory.add(row);
        }
        out += memory.str() + "\n";

        const int n = sizes.back();
        for (const auto &[list, sed] : {std::pair{"list", "sed_pass"}, std::pair{"list_all", "sed_pass_all"}}) {
            const bench::Median *a = c.find(key(list, kind, n)), *b = c.find(key(sed, kind, n));
            const std::string what = std::string(bench::kindName(kind)) + ": rules list" +
                                     (strcmp(list, "list") == 0 ? "" : " (3 tables)") + " / sed -n <= 3.0";
            goals.add({what, ratio(a, b), !a || !b ? "not measured" : a->ms <= 3 * b->ms ? "met" : "MISSED"});
        }
    }
    return out + "Listing goals at " + std::to_string(sizes.back()) + " shares\n\n" + goals.str();
}

} // namespace

int main(int argc, char **argv)
{
    bench::requireSandbox("writes /etc");
    setenv("LC_ALL", "C", 1); /* sed's fastest, as in scripts */

    bench::Options options{.sizes = {1000, 10000, 100000}, .kinds = {Kind::Uniform, Kind::Varied}};
    bench::parseOptions(argc, argv, &options);
    const std::vector<int> &sizes = options.sizes;
    const std::vector<Kind> &kinds = options.kinds;

    keepTables(kinds, sizes);
    for (Kind kind : kinds)
        for (int n : sizes) {
            for (const Family &f : kFamilies)
                benchmark::RegisterBenchmark(key(f.name, kind, n).c_str(), runFamily, &f, kind, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            benchmark::RegisterBenchmark(key("list_memory", kind, n).c_str(), peakMemory, kind, n)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    const std::string out = summary(collector, kinds, sizes);
    bench::putSummary(out, options.summaryFile);
    return 0;
}
