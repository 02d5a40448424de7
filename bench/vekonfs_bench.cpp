/*
 * Cost of the library's table operations against table size, side by side
 * with what an administrator would run instead: GNU sed on the same file,
 * and the floor of copying the file and renaming the copy.
 *
 * The library's paths are fixed, so this program works on /etc and
 * /usr/veko/etc and must only run inside the throwaway appliance root
 * (tests/sandbox/sandbox), where they lie on a tmpfs. scripts/bench runs it.
 *
 *   vekonfs_bench [--sizes=1000,10000,100000] [--idmap=1000x1000,...]
 *                 [--summary=FILE] [--data=FILE] [benchmark flags]
 *
 * After the runs it prints one summary of medians (also into --summary);
 * --data writes the times against table size for plotting.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "report.h"
#include "tables.h"
#include "vekocore.h"
#include "vekonfs.h"
#include "vekosdk.h"

namespace {

const char kExports[] = "/etc/exports";
const char kExportsVeko[] = "/etc/exports_veko";
const char kShares[] = "/usr/veko/etc/shares.conf";

struct RuleExtDeleter {
    void operator()(NFSRuleExt *r) const { VEKONFSRuleExtFree(r); }
};
struct RuleDeleter {
    void operator()(NFSRule *r) const { VEKONFSRuleFree(r); }
};
struct IDMapDeleter {
    void operator()(NFSIDMap *m) const { VEKONFSIDMapFree(m); }
};
using RuleExtPtr = std::unique_ptr<NFSRuleExt, RuleExtDeleter>;
using RulePtr = std::unique_ptr<NFSRule, RuleDeleter>;
using IDMapPtr = std::unique_ptr<NFSIDMap, IDMapDeleter>;

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "vekonfs_bench: %s\n", why.c_str());
    exit(1);
}

/* ---- Export tables of one size ---------------------------------------- */

struct Tables {
    int n = 0;
    std::string exports;     /* /etc/exports: clients of read-only shares forced "ro" */
    std::string exportsVeko; /* /etc/exports_veko: each client's own setting */
    std::string shares;
};

Tables &tables(int n)
{
    static std::map<int, Tables> made;
    Tables &t = made[n];
    if (t.n != n) {
        t.n = n;
        t.exports = bench::tableText(n, true);
        t.exportsVeko = bench::tableText(n, false);
        t.shares = bench::sharesConf(n);
    }
    return t;
}

/* Lays down the tables of n shares, so that every measurement starts from the same files. */
void install(int n)
{
    const Tables &t = tables(n);
    bench::writeFile(kExports, t.exports);
    bench::writeFile(kExportsVeko, t.exportsVeko);
    bench::writeFile(kShares, t.shares);
}

/*
 * The generated tables must be what the library itself writes: rewriting
 * the last share with its own rule, which puts it back at the end, must
 * give the same bytes, every other entry having gone through the parser
 * and the writer.
 */
void checkTables(int n)
{
    install(n);
    const int last = n - 1;
    RuleExtPtr rule(bench::makeRuleExt(last, false));
    for (const char *table : {kExports, kExportsVeko}) {
        if (VEKONFSRuleExtSet(table, bench::sharePath(last).c_str(), rule.get()) != 0)
            die(std::string("rewriting ") + table + " failed");
        const std::string &want = table == std::string(kExports) ? tables(n).exports : tables(n).exportsVeko;
        if (bench::readFile(table) != want)
            die(std::string("the generated ") + table + " is not in the library's layout");
    }
    NFSRuleExt *read = nullptr;
    const int target = bench::middleShare(n);
    if (VEKONFSRuleExtGet(kExportsVeko, bench::sharePath(target).c_str(), &read) != 1)
        die("the middle share cannot be read back");
    size_t clients = 0;
    for (const NFSClientRuleExt *c = read->clients; c; c = c->next)
        ++clients;
    VEKONFSRuleExtFree(read);
    if (clients != bench::shareClients(target).size())
        die("the middle share reads back with the wrong clients");
}

/* ---- Benchmarks --------------------------------------------------------- */

void setTableCounters(benchmark::State &state, int n)
{
    state.counters["shares"] = n;
    state.counters["MiB"] = static_cast<double>(tables(n).exportsVeko.size()) / (1 << 20);
}

void libExtSet(benchmark::State &state, int n)
{
    install(n);
    const int target = bench::middleShare(n);
    const std::string path = bench::sharePath(target);
    RuleExtPtr rules[2] = {RuleExtPtr(bench::makeRuleExt(target, false)), RuleExtPtr(bench::makeRuleExt(target, true))};
    size_t i = 0;
    for (auto _ : state)
        if (VEKONFSRuleExtSet(kExportsVeko, path.c_str(), rules[i++ & 1].get()) != 0)
            state.SkipWithError("VEKONFSRuleExtSet failed");
    setTableCounters(state, n);
}

void libSetAll(benchmark::State &state, int n)
{
    install(n);
    const int target = bench::middleShare(n);
    const std::string path = bench::sharePath(target);
    RulePtr rules[2] = {RulePtr(bench::makeRule(target, false)), RulePtr(bench::makeRule(target, true))};
    size_t i = 0;
    for (auto _ : state)
        if (VEKONFSRuleSetAll(path.c_str(), rules[i++ & 1].get()) != 0)
            state.SkipWithError("VEKONFSRuleSetAll failed");
    setTableCounters(state, n);
}

/* The platform's read-only lookup that the rewrite of /etc/exports makes:
   the share holding the path, then that share's flag. */
void shareLookup(benchmark::State &state, int n)
{
    install(n);
    const std::string path = bench::sharePath(bench::middleShare(n));
    for (auto _ : state) {
        char name[493], sharePath[4096];
        VEKOSHARE *share = nullptr;
        int readOnly = 0;
        if (VEKOShareNamePathGet(path.c_str(), name, sizeof name, sharePath, sizeof sharePath) < 0 ||
            VEKOShareGet(name, &share) < 0 || VLIBShareIsReadOnlyGet(share, &readOnly) != 0)
            state.SkipWithError("the share lookup failed");
        VEKOShareFree(share);
    }
    state.counters["shares"] = n;
}

/* The sed program that drops the share's line and appends its new one. */
std::vector<std::string> sedReplace(int n, const char *table)
{
    const int target = bench::middleShare(n);
    const std::string entry = bench::entryText(target, false).substr(1); /* without its line feed */
    return {"sed", "-i", "-e", "\\#^" + bench::sharePath(target) + "\t#d", "-e", "$a " + entry, table};
}

void sedReplaceBench(benchmark::State &state, int n)
{
    install(n);
    const std::vector<std::string> sed = sedReplace(n, kExportsVeko);
    for (auto _ : state)
        if (!bench::runProgram(sed))
            state.SkipWithError("sed -i failed");
    setTableCounters(state, n);
}

void copyFloor(benchmark::State &state, int n)
{
    install(n);
    const std::string copy = std::string(kExportsVeko) + ".copy";
    for (auto _ : state)
        if (!bench::runProgram({"cp", kExportsVeko, copy}) || !bench::runProgram({"mv", copy, kExportsVeko}))
            state.SkipWithError("cp or mv failed");
    setTableCounters(state, n);
}

void libExtGet(benchmark::State &state, int n)
{
    install(n);
    const std::string path = bench::sharePath(bench::middleShare(n));
    for (auto _ : state) {
        NFSRuleExt *rule = nullptr;
        if (VEKONFSRuleExtGet(kExportsVeko, path.c_str(), &rule) != 1)
            state.SkipWithError("VEKONFSRuleExtGet did not find the share");
        VEKONFSRuleExtFree(rule);
    }
    setTableCounters(state, n);
}

void sedPrint(benchmark::State &state, int n)
{
    install(n);
    const std::string path = bench::sharePath(bench::middleShare(n));
    const std::vector<std::string> sed = {"sed", "-n", "\\#^" + path + "\t#p", kExportsVeko};
    for (auto _ : state)
        if (!bench::runProgram(sed))
            state.SkipWithError("sed -n failed");
    setTableCounters(state, n);
}

/* Peak memory (ru_maxrss, KiB) of a program run from the small launcher; negative when it failed. */
double maxrss(const std::vector<std::string> &argv)
{
    std::vector<std::string> launch = {bench::programDir() + "/vekonfs_bench_maxrss"};
    launch.insert(launch.end(), argv.begin(), argv.end());
    std::string output;
    if (!bench::runProgram(launch, nullptr, &output))
        return -1;
    return strtod(output.c_str(), nullptr);
}

/* Peak memory of a fresh process that does one rewrite of /etc/exports_veko,
   of one that only starts with the library loaded, and of sed -i. */
void peakMemory(benchmark::State &state, int n)
{
    install(n);
    const std::string once = bench::programDir() + "/vekonfs_bench_once";
    const std::string size = std::to_string(n);
    double rewrite = 0, idle = 0, bySed = 0;
    for (auto _ : state) {
        rewrite = maxrss({once, "ext_set", size});
        idle = maxrss({once, "none", size});
        bySed = maxrss(sedReplace(n, kExportsVeko));
        if (rewrite < 0 || idle < 0 || bySed < 0)
            state.SkipWithError("a peak memory run failed");
    }
    state.counters["rewrite_KiB"] = rewrite;
    state.counters["idle_KiB"] = idle;
    state.counters["sed_KiB"] = bySed;
}

/* ---- ID mapping ----------------------------------------------------------- */

const std::string &systemPasswd()
{
    static const std::string passwd = bench::readFile("/etc/passwd");
    return passwd;
}

void installUsers(int users) { bench::writeFile("/etc/passwd", systemPasswd() + bench::passwdLines(users)); }

void idMapSet(benchmark::State &state, int entries, int users)
{
    installUsers(users);
    IDMapPtr map(bench::makeIDMap(entries, users));
    for (auto _ : state)
        if (VEKONFSIDMapSet("/etc/idmapd.conf", map.get()) != 0)
            state.SkipWithError("VEKONFSIDMapSet failed");
    state.counters["entries"] = entries;
    state.counters["users"] = users;
}

void idMapGet(benchmark::State &state, int entries, int users)
{
    installUsers(users);
    IDMapPtr map(bench::makeIDMap(entries, users));
    if (VEKONFSIDMapSet("/etc/idmapd.conf", map.get()) != 0)
        die("VEKONFSIDMapSet failed");
    for (auto _ : state) {
        IDMapPtr read(VEKONFSIDMapGet());
        if (!read || read->staticMap->count != entries)
            state.SkipWithError("VEKONFSIDMapGet did not read every entry");
    }
    state.counters["entries"] = entries;
    state.counters["users"] = users;
}

/* ---- Summary --------------------------------------------------------------- */

std::string key(const char *family, int n) { return std::string(family) + "/" + std::to_string(n); }


std::string key(const char *family, int entries, int users)
{
    return std::string(family) + "/" + std::to_string(entries) + "x" + std::to_string(users);
}

void summary(const bench::MedianCollector &c, const std::vector<int> &sizes,
             const std::vector<std::pair<int, int>> &idmaps, const char *summaryFile, const char *dataFile)
{
    using bench::ms;
    using bench::ratio;
    std::string out = "Replacing one share's entry (median ms)\n\n";
    bench::Table replace({"shares", "MiB", "ExtSet", "SetAll (2 tables)", "share lookup", "sed -i", "cp+mv",
                          "ExtSet/sed", "ExtSet/copy", "SetAll/(2 sed)"});
    for (int n : sizes) {
        const bench::Median *set = c.find(key("ext_set", n)), *all = c.find(key("set_all", n)),
                            *sed = c.find(key("sed_replace", n)), *copy = c.find(key("copy_floor", n));
        const double mib = static_cast<double>(tables(n).exportsVeko.size()) / (1 << 20);
        replace.add({std::to_string(n), bench::number(mib, 1), ms(set), ms(all), ms(c.find(key("share_lookup", n))),
                     ms(sed), ms(copy), ratio(set, sed), ratio(set, copy), ratio(all, sed, 2.0)});
    }
    out += replace.str();

    out += "\nReading one share (median ms)\n\n";
    bench::Table read({"shares", "ExtGet", "sed -n", "ExtGet/sed"});
    for (int n : sizes) {
        const bench::Median *get = c.find(key("ext_get", n)), *sed = c.find(key("sed_print", n));
        read.add({std::to_string(n), ms(get), ms(sed), ratio(get, sed)});
    }
    out += read.str();

    out += "\nPeak memory, ru_maxrss of a fresh process (KiB)\n\n";
    bench::Table memory({"shares", "one ExtSet", "library loaded, idle", "sed -i"});
    for (int n : sizes) {
        const bench::Median *m = c.find(key("peak_memory", n));
        auto counter = [&](const char *name) { return m ? bench::number(m->counters.at(name), 0) : "-"; };
        memory.add({std::to_string(n), counter("rewrite_KiB"), counter("idle_KiB"), counter("sed_KiB")});
    }
    out += memory.str();

    out += "\nID mapping (median ms; per item: microseconds per static entry plus user)\n\n";
    bench::Table idmap({"static entries", "users", "IDMapSet", "IDMapGet", "Set per item"});
    auto items = [](const std::pair<int, int> &p) { return p.first + p.second; };
    auto perItem = [&](const std::pair<int, int> &p) {
        const bench::Median *m = c.find(key("idmap_set", p.first, p.second));
        return m ? m->ms * 1e3 / items(p) : 0.0;
    };
    const std::pair<int, int> *fewest = nullptr, *most = nullptr;
    for (const auto &p : idmaps) {
        fewest = !fewest || items(p) < items(*fewest) ? &p : fewest;
        most = !most || items(p) > items(*most) ? &p : most;
        const bench::Median *set = c.find(key("idmap_set", p.first, p.second));
        idmap.add({std::to_string(p.first), std::to_string(p.second), ms(set),
                   ms(c.find(key("idmap_get", p.first, p.second))), set ? bench::number(perItem(p), 3) : "-"});
    }
    const double smallest = fewest ? perItem(*fewest) : 0, largest = most ? perItem(*most) : 0;
    out += idmap.str();

    /* The goals, checked on the largest table measured. */
    const int n = sizes.back(), first = sizes.front();
    const bench::Median *set = c.find(key("ext_set", n)), *sed = c.find(key("sed_replace", n)),
                        *copy = c.find(key("copy_floor", n)), *get = c.find(key("ext_get", n)),
                        *print = c.find(key("sed_print", n)), *memSmall = c.find(key("peak_memory", first)),
                        *memLarge = c.find(key("peak_memory", n));
    auto verdict = [](bool known, bool met) { return std::string(!known ? "not measured" : met ? "met" : "MISSED"); };
    out += "\nGoals at " + std::to_string(n) + " shares\n\n";
    bench::Table goals({"goal", "measured", "verdict"});
    goals.add({"ExtSet / sed -i <= 1.0", bench::ratio(set, sed), verdict(set && sed, set && sed && set->ms <= sed->ms)});
    goals.add({"ExtSet / copy floor <= 3.0", bench::ratio(set, copy),
               verdict(set && copy, set && copy && set->ms <= 3 * copy->ms)});
    goals.add({"ExtGet / sed -n <= 1.0", bench::ratio(get, print),
               verdict(get && print, get && print && get->ms <= print->ms)});
    const double growth =
        memSmall && memLarge ? memLarge->counters.at("rewrite_KiB") - memSmall->counters.at("rewrite_KiB") : 0;
    goals.add({"peak memory growth from " + std::to_string(first) + " shares < 1024 KiB",
               memSmall && memLarge ? bench::number(growth, 0) + " KiB" : "-",
               verdict(memSmall && memLarge, growth < 1024)});
    goals.add({"ID-map write per item, largest / smallest <= 2",
               smallest > 0 && largest > 0 ? bench::number(largest / smallest, 2) : "-",
               verdict(smallest > 0 && largest > 0, largest <= 2 * smallest)});
    out += goals.str();
    fputs(out.c_str(), stdout);
    if (summaryFile)
        bench::writeFile(summaryFile, out);

    if (dataFile) {
        FILE *f = fopen(dataFile, "we");
        if (!f)
            die(std::string("cannot write ") + dataFile);
        fprintf(f, "# shares ext_set set_all sed_replace copy_floor ext_get sed_print (median ms)\n");
        for (int n : sizes) {
            fprintf(f, "%d", n);
            for (const char *family :
                 {"ext_set", "set_all", "sed_replace", "copy_floor", "ext_get", "sed_print"}) {
                const bench::Median *m = c.find(key(family, n));
                fprintf(f, " %s", m ? bench::number(m->ms, 3).c_str() : "NaN");
            }
            fprintf(f, "\n");
        }
        fclose(f);
    }
}

std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

int main(int argc, char **argv)
{
    const char *sandbox = getenv("VEKONFS_SANDBOX");
    if (!sandbox || strcmp(sandbox, "1") != 0)
        die("rewrites /etc: run it inside tests/sandbox/sandbox (scripts/bench does)");
    /* sed runs in the C locale, its fastest, as in scripts. */
    setenv("LC_ALL", "C", 1);

    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<std::pair<int, int>> idmaps = {{1000, 1000}, {10000, 1000}, {1000, 10000}, {10000, 10000},
                                               {100000, 100000}};
    const char *dataFile = nullptr;
    const char *summaryFile = nullptr;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (const std::string &s : split(arg.substr(8), ','))
                sizes.push_back(std::stoi(s));
        } else if (arg.rfind("--idmap=", 0) == 0) {
            idmaps.clear();
            for (const std::string &s : split(arg.substr(8), ',')) {
                const std::vector<std::string> eu = split(s, 'x');
                idmaps.emplace_back(std::stoi(eu.at(0)), std::stoi(eu.at(1)));
            }
        } else if (arg.rfind("--summary=", 0) == 0) {
            summaryFile = argv[i] + 10;
        } else if (arg.rfind("--data=", 0) == 0) {
            dataFile = argv[i] + 7;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    for (int n : sizes) {
        checkTables(n);
        struct Family {
            const char *name;
            void (*run)(benchmark::State &, int);
        };
        for (const Family &f : {Family{"ext_set", libExtSet}, Family{"set_all", libSetAll},
                                Family{"share_lookup", shareLookup},
                                Family{"sed_replace", sedReplaceBench}, Family{"copy_floor", copyFloor},
                                Family{"ext_get", libExtGet}, Family{"sed_print", sedPrint}})
            benchmark::RegisterBenchmark(key(f.name, n).c_str(), f.run, n)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(key("peak_memory", n).c_str(), peakMemory, n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const auto &[entries, users] : idmaps) {
        benchmark::RegisterBenchmark(key("idmap_set", entries, users).c_str(), idMapSet, entries, users)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(key("idmap_get", entries, users).c_str(), idMapGet, entries, users)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }

    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    summary(collector, sizes, idmaps, summaryFile, dataFile);
    return 0;
}
