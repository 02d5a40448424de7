/*
 * Cost of the library's table operations against table size, side by side
 * with what an administrator would run instead: GNU sed on the same file,
 * and the floor of copying the file and renaming the copy.
 *
 * The library's paths are fixed, so this program works on /etc and
 * /usr/veko/etc and must only run inside the throwaway appliance root
 * (tests/sandbox/sandbox), where they lie on a tmpfs. scripts/bench runs it.
 *
 *   vekonfs_bench [--sizes=1000,10000,100000] [--tables=uniform,varied]
 *                 [--idmap=1000x1000,...] [--summary=FILE] [--data=FILE]
 *                 [benchmark flags]
 *
 * After the runs it prints one summary of medians (also into --summary);
 * --data writes the times against table size for plotting.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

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

// Every benchmark of the rule tables starts by laying these three files down again through
// install, so neither the order of the runs nor a filter on them changes what a run starts from.
const char kExports[] = "/etc/exports";
const char kExportsVeko[] = "/etc/exports_veko";
const char kShares[] = "/usr/veko/etc/shares.conf";

using vekonfs::RuleExtPtr;
using vekonfs::RulePtr;
using IDMapPtr = std::unique_ptr<NFSIDMap, vekonfs::ReleaseWith<VEKONFSIDMapFree>>;

// For failures that leave nothing worth measuring: bad options, tables that do not match the
// library, a data file that cannot be opened. A failure inside a timed loop goes to SkipWithError
// instead, which marks that one benchmark.
[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "vekonfs_bench: %s\n", why.c_str());
    exit(1);
}

/* ---- Export tables of one size ---------------------------------------- */

struct Tables {
    // Stays 0 until tables() has built the texts, which is how it tells a new record from a
    // finished one.
    int n = 0;
    std::string exports;     /* /etc/exports: clients of read-only shares forced "ro" */
    std::string exportsVeko; /* /etc/exports_veko: each client's own setting */
    std::string shares;
};

using bench::Kind;

// Builds the texts of a kind and size once and keeps them until the program ends, since install
// needs them before every run. The reference stays good while other sizes are added, because a
// std::map does not move its elements.
Tables &tables(Kind kind, int n)
{
    static std::map<std::pair<Kind, int>, Tables> made;
    Tables &t = made[{kind, n}];
    if (t.n != n) {
        t.n = n;
        t.exports = bench::tableText(n, true, kind);
        t.exportsVeko = bench::tableText(n, false, kind);
        t.shares = bench::sharesConf(n);
    }
    return t;
}

/* Lays down the tables of n shares, so that every measurement starts from
   the same files: new ones, which carry no mark of an earlier rewrite. */
void install(Kind kind, int n)
{
    // Google Benchmark may call a benchmark function several times while it settles the iteration
    // count. Each call comes through here before its loop, so laying down the files is not part of
    // the measured time.
    const Tables &t = tables(kind, n);
    for (const char *table : {kExports, kExportsVeko})
        unlink(table);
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
void checkTables(Kind kind, int n)
{
    install(kind, n);
    // n must be at least 1. With n = 1000 this is share 999, which has four clients and is not
    // read-only; the last share is a read-only one only if n ends in 4.
    const int last = n - 1;
    const RuleExtPtr rule = bench::makeRuleExt(last, false, kind);
    for (const char *table : {kExports, kExportsVeko}) {
        // Both tables get the same rule, with each client's own access. The "ro" expected in
        // /etc/exports for read-only shares has to come from the library, which finds the flag in
        // the registry that install wrote.
        if (VEKONFSRuleExtSet(table, bench::sharePath(last).c_str(), rule.get()) != 0)
            die(std::string("rewriting ") + table + " failed");
        const Tables &t = tables(kind, n);
        // Compares the text of the two paths, not their addresses.
        const std::string &want = table == std::string(kExports) ? t.exports : t.exportsVeko;
        if (bench::readFile(table) != want)
            die(std::string("the generated ") + table + " is not in the library's layout");
    }
    NFSRuleExt *read = nullptr;
    const int target = bench::middleShare(n);
    if (VEKONFSRuleExtGet(kExportsVeko, bench::sharePath(target).c_str(), &read) != 1)
        die("the middle share cannot be read back");
    // Only the number of clients is compared here; their settings were covered by the byte
    // comparison above. For n = 1000 the middle share is 501, with 1 + 501 % 4 = 2 clients.
    size_t clients = 0;
    for (const NFSClientRuleExt *c = read->clients; c; c = c->next)
        ++clients;
    VEKONFSRuleExtFree(read);
    if (clients != bench::shareClients(target, kind).size())
        die("the middle share reads back with the wrong clients");
}

/* ---- Benchmarks --------------------------------------------------------- */

void setTableCounters(benchmark::State &state, Kind kind, int n)
{
    state.counters["shares"] = n;
    // The size of the generated /etc/exports_veko, also for the benchmark that rewrites both
    // tables.
    state.counters["MiB"] = static_cast<double>(tables(kind, n).exportsVeko.size()) / (1 << 20);
}

// Times VEKONFSRuleExtSet on one table, in this process. Path and rules are made before the loop,
// so that only the call itself is timed.
void libExtSet(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const int target = bench::middleShare(n);
    const std::string path = bench::sharePath(target);
    const RuleExtPtr rules[2] = {bench::makeRuleExt(target, false, kind), bench::makeRuleExt(target, true, kind)};
    // Keeps counting from the untimed call into the loop: that call takes rules[0], the timed ones
    // rules[1], rules[0] and so on. Each timed call thus brings an access for the first client
    // that differs from the one just written.
    size_t i = 0;
    /* One rewrite before the timing: the table is then the library's, as on an appliance. */
    if (VEKONFSRuleExtSet(kExportsVeko, path.c_str(), rules[i++ & 1].get()) != 0)
        state.SkipWithError("VEKONFSRuleExtSet failed");
    for (auto _ : state)
        if (VEKONFSRuleExtSet(kExportsVeko, path.c_str(), rules[i++ & 1].get()) != 0)
            state.SkipWithError("VEKONFSRuleExtSet failed");
    setTableCounters(state, kind, n);
}

// Like libExtSet, but with the basic rule and no table named: one call covers both export tables,
// which is why the summary holds it against two runs of sed.
void libSetAll(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const int target = bench::middleShare(n);
    const std::string path = bench::sharePath(target);
    const RulePtr rules[2] = {bench::makeRule(target, false, kind), bench::makeRule(target, true, kind)};
    size_t i = 0;
    /* One rewrite before the timing: the table is then the library's, as on an appliance. */
    if (VEKONFSRuleSetAll(path.c_str(), rules[i++ & 1].get()) != 0)
        state.SkipWithError("VEKONFSRuleSetAll failed");
    for (auto _ : state)
        if (VEKONFSRuleSetAll(path.c_str(), rules[i++ & 1].get()) != 0)
            state.SkipWithError("VEKONFSRuleSetAll failed");
    setTableCounters(state, kind, n);
}

/* The platform's read-only lookup that the rewrite of /etc/exports makes:
   the share holding the path, then that share's flag. */
void shareLookup(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const std::string path = bench::sharePath(bench::middleShare(n));
    for (auto _ : state) {
        char name[493], sharePath[4096];
        VEKOSHARE *share = nullptr;
        int readOnly = 0;
        // The order matters: the first call fills in the name that the second looks up, and the
        // third reads the flag from the record the second returned. The first two report failure
        // by a negative result, the third by anything but zero.
        if (VEKOShareNamePathGet(path.c_str(), name, sizeof name, sharePath, sizeof sharePath) < 0 ||
            VEKOShareGet(name, &share) < 0 || VLIBShareIsReadOnlyGet(share, &readOnly) != 0)
            state.SkipWithError("the share lookup failed");
        // Each pass gets its own record and gives it back here, so the release is part of the
        // measured time.
        VEKOShareFree(share);
    }
    state.counters["shares"] = n;
}

/* The sed program that drops the share's line and appends its new one. */
std::vector<std::string> sedReplace(Kind kind, int n, const char *table)
{
    const int target = bench::middleShare(n);
    // entryText begins with the line feed that ends the previous entry, while sed puts in its own
    // line ends.
    const std::string entry = bench::entryText(target, false, kind).substr(1); /* without its line feed */
    // The address uses # as its delimiter because the path is full of slashes. The tab after the
    // path makes it match the whole path and not just the start of a longer one. The arguments go
    // to sed as a list, so no shell quoting is needed.
    return {"sed", "-i", "-e", "\\#^" + bench::sharePath(target) + "\t#d", "-e", "$a " + entry, table};
}

void sedReplaceBench(benchmark::State &state, Kind kind, int n)
{
    // Each pass starts a sed process, and that start counts in its time, as it does for an
    // administrator; the library calls carry no such cost.
    install(kind, n);
    const std::vector<std::string> sed = sedReplace(kind, n, kExportsVeko);
    for (auto _ : state)
        if (!bench::runProgram(sed))
            state.SkipWithError("sed -i failed");
    setTableCounters(state, kind, n);
}

void copyFloor(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    // The copy lies beside the table, on the same file system, so mv only has to rename it. The
    // content stays the same from pass to pass.
    const std::string copy = std::string(kExportsVeko) + ".copy";
    for (auto _ : state)
        if (!bench::runProgram({"cp", kExportsVeko, copy}) || !bench::runProgram({"mv", copy, kExportsVeko}))
            state.SkipWithError("cp or mv failed");
    setTableCounters(state, kind, n);
}

/* A read that needs a pass of the parser, as on a table that changes; the
   reads of an unchanged table, kept from the last pass, are in
   vekonfs_bench_reads. */
void libExtGet(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    // Has to follow install, which creates the file anew with the current date and would undo
    // this.
    bench::readByPassOnly(kExportsVeko);
    const std::string path = bench::sharePath(bench::middleShare(n));
    for (auto _ : state) {
        NFSRuleExt *rule = nullptr;
        // 1 means that the share was found; any other result counts as a failure, so a lookup that
        // misses is not timed as a quick read.
        if (VEKONFSRuleExtGet(kExportsVeko, path.c_str(), &rule) != 1)
            state.SkipWithError("VEKONFSRuleExtGet did not find the share");
        VEKONFSRuleExtFree(rule);
    }
    setTableCounters(state, kind, n);
}

void sedPrint(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    const std::string path = bench::sharePath(bench::middleShare(n));
    // Nothing tells sed to quit after the match, so it reads to the end of the file. The path goes
    // into the pattern unescaped, which is why the share comes from middleShare: its name has no
    // blank that the table would hold as \040.
    const std::vector<std::string> sed = {"sed", "-n", "\\#^" + path + "\t#p", kExportsVeko};
    for (auto _ : state)
        if (!bench::runProgram(sed))
            state.SkipWithError("sed -n failed");
    setTableCounters(state, kind, n);
}

/* Peak memory of a fresh process that does one rewrite of /etc/exports_veko,
   of one that only starts with the library loaded, and of sed -i. */
void peakMemory(benchmark::State &state, Kind kind, int n)
{
    install(kind, n);
    // The helper must lie in the same directory as this program. The peak has to come from another
    // process: this one holds the generated tables, and its ru_maxrss never goes down again.
    const std::string once = bench::programDir() + "/vekonfs_bench_once";
    const std::string size = std::to_string(n);
    double rewrite = 0, idle = 0, bySed = 0;
    for (auto _ : state) {
        rewrite = bench::maxrss({once, "ext_set", size, bench::kindName(kind)});
        // The baseline: what the process needs before it touches a table. The "none" run returns
        // without opening one, so it does not matter that the rewrite before it changed the file.
        idle = bench::maxrss({once, "none", size, bench::kindName(kind)});
        bySed = bench::maxrss(sedReplace(kind, n, kExportsVeko));
        // A negative value stands for a run that failed. The three variables hold the last pass
        // only, which is enough because this benchmark is registered with a single iteration.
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
    // Read on the first call, before installUsers has written the file for the first time. Later
    // calls get this kept text, so the users of one run do not pile up on those of the run before.
    static const std::string passwd = bench::readFile("/etc/passwd");
    return passwd;
}

// Users get ids from 20000 up, so user5 is 20005. The lines are added straight after the system's
// own text, which therefore has to end in a line feed.
void installUsers(int users) { bench::writeFile("/etc/passwd", systemPasswd() + bench::passwdLines(users)); }

void idMapSet(benchmark::State &state, int entries, int users)
{
    // makeIDMap maps only to user0 up to users - 1, so the same count here gives every name in the
    // map an account.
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
    // Writes the file that the loop reads, outside the measured time.
    if (VEKONFSIDMapSet("/etc/idmapd.conf", map.get()) != 0)
        die("VEKONFSIDMapSet failed");
    for (auto _ : state) {
        // The record is released at the end of each pass, so the time covers reading and freeing
        // it.
        IDMapPtr read(VEKONFSIDMapGet());
        // The generated principals all differ, so the count must equal entries; a lower one means
        // that some were lost on the way.
        if (!read || read->staticMap->count != entries)
            state.SkipWithError("VEKONFSIDMapGet did not read every entry");
    }
    state.counters["entries"] = entries;
    state.counters["users"] = users;
}

/* ---- Summary --------------------------------------------------------------- */

std::string key(const char *family, Kind kind, int n)
{
    // Used both to register a benchmark and to find its median afterwards, as in
    // "ext_set/varied/10000". A family name must be spelled alike in both places, or its result
    // shows up as not measured.
    return std::string(family) + "/" + bench::kindName(kind) + "/" + std::to_string(n);
}

// The form for ID maps: 1000 entries and 10000 users give "idmap_set/1000x10000".
std::string key(const char *family, int entries, int users)
{
    return std::string(family) + "/" + std::to_string(entries) + "x" + std::to_string(users);
}

std::string ruleTables(const bench::MedianCollector &c, Kind kind, const std::vector<int> &sizes)
{
    using bench::ms;
    using bench::ratio;
    std::string out = std::string("Replacing one share's entry, ") + bench::kindName(kind) + " table (median ms)\n\n";
    bench::Table replace({"shares", "MiB", "ExtSet", "SetAll (2 tables)", "share lookup", "sed -i", "cp+mv",
                          "ExtSet/sed", "ExtSet/copy", "SetAll/(2 sed)"});
    for (int n : sizes) {
        // A pointer is null when the benchmark has no result, for instance because a filter left
        // it out.
        const bench::Median *set = c.find(key("ext_set", kind, n)), *all = c.find(key("set_all", kind, n)),
                            *sed = c.find(key("sed_replace", kind, n)), *copy = c.find(key("copy_floor", kind, n));
        const double mib = static_cast<double>(tables(kind, n).exportsVeko.size()) / (1 << 20);
        // SetAll rewrites two tables, so its last ratio is taken against twice the time of sed: 12
        // ms against 8 ms counts as 12 / 16 = 0.75.
        replace.add({std::to_string(n), bench::number(mib, 1), ms(set), ms(all),
                     ms(c.find(key("share_lookup", kind, n))), ms(sed), ms(copy), ratio(set, sed), ratio(set, copy),
                     ratio(all, sed, 2.0)});
    }
    out += replace.str();

    out += std::string("\nReading one share, ") + bench::kindName(kind) + " table (median ms; a pass of the parser each)\n\n";
    bench::Table read({"shares", "ExtGet", "sed -n", "ExtGet/sed"});
    for (int n : sizes) {
        const bench::Median *get = c.find(key("ext_get", kind, n)), *sed = c.find(key("sed_print", kind, n));
        read.add({std::to_string(n), ms(get), ms(sed), ratio(get, sed)});
    }
    out += read.str();

    out += std::string("\nPeak memory, ru_maxrss of a fresh process, ") + bench::kindName(kind) + " table (KiB)\n\n";
    bench::Table memory({"shares", "one ExtSet", "library loaded, idle", "sed -i"});
    for (int n : sizes) {
        const bench::Median *m = c.find(key("peak_memory", kind, n));
        // at() throws on an unknown name, so these names must match the counters that peakMemory
        // sets.
        auto counter = [&](const char *name) { return m ? bench::number(m->counters.at(name), 0) : "-"; };
        memory.add({std::to_string(n), counter("rewrite_KiB"), counter("idle_KiB"), counter("sed_KiB")});
    }
    return out + memory.str() + "\n";
}

// known is looked at first, so met carries no meaning without it. Callers still test their
// pointers in the second argument, because it is evaluated before the call.
std::string verdict(bool known, bool met) { return std::string(!known ? "not measured" : met ? "met" : "MISSED"); }

/* The table goals, checked on the largest table measured: a rewrite within
   `copyFactor` times the copy floor and no slower than sed, a read no slower
   than sed, and peak memory that does not grow with the table. */
void ruleGoals(bench::Table &goals, const bench::MedianCollector &c, Kind kind, const std::vector<int> &sizes,
               double copyFactor)
{
    // Takes the last size as the largest and the first as the smallest, so --sizes must be given
    // in rising order.
    const int n = sizes.back(), first = sizes.front();
    const bench::Median *set = c.find(key("ext_set", kind, n)), *sed = c.find(key("sed_replace", kind, n)),
                        *copy = c.find(key("copy_floor", kind, n)), *get = c.find(key("ext_get", kind, n)),
                        *print = c.find(key("sed_print", kind, n)), *memSmall = c.find(key("peak_memory", kind, first)),
                        *memLarge = c.find(key("peak_memory", kind, n));
    const std::string table = std::string(bench::kindName(kind)) + ": ";
    goals.add({table + "ExtSet / sed -i <= 1.0", bench::ratio(set, sed),
               verdict(set && sed, set && sed && set->ms <= sed->ms)});
    // With a factor of 2.5 and a copy that takes 4 ms, a rewrite may take up to 10 ms.
    goals.add({table + "ExtSet / copy floor <= " + bench::number(copyFactor, 1), bench::ratio(set, copy),
               verdict(set && copy, set && copy && set->ms <= copyFactor * copy->ms)});
    goals.add({table + "ExtGet / sed -n <= 1.0", bench::ratio(get, print),
               verdict(get && print, get && print && get->ms <= print->ms)});
    // With a single size both records are the same one and the growth is 0.
    const double growth =
        memSmall && memLarge ? memLarge->counters.at("rewrite_KiB") - memSmall->counters.at("rewrite_KiB") : 0;
    goals.add({table + "peak memory growth from " + std::to_string(first) + " shares < 1024 KiB",
               memSmall && memLarge ? bench::number(growth, 0) + " KiB" : "-",
               verdict(memSmall && memLarge, growth < 1024)});
}

void summary(const bench::MedianCollector &c, const std::vector<Kind> &kinds, const std::vector<int> &sizes,
             const std::vector<std::pair<int, int>> &idmaps, const char *summaryFile, const char *dataFile)
{
    using bench::ms;
    std::string out;
    for (Kind kind : kinds)
        out += ruleTables(c, kind, sizes);

    out += "ID mapping (median ms; per item: microseconds per static entry plus user)\n\n";
    bench::Table idmap({"static entries", "users", "IDMapSet", "IDMapGet", "Set per item"});
    auto items = [](const std::pair<int, int> &p) { return p.first + p.second; };
    // Microseconds per item: 55 ms for 10000 entries and 1000 users is 55000 / 11000 = 5. The 0
    // for a missing result is taken further down as not measured.
    auto perItem = [&](const std::pair<int, int> &p) {
        const bench::Median *m = c.find(key("idmap_set", p.first, p.second));
        return m ? m->ms * 1e3 / items(p) : 0.0;
    };
    // These point into idmaps, which outlives them. On equal item counts the first pair stays, as
    // the comparisons are strict.
    const std::pair<int, int> *fewest = nullptr, *most = nullptr;
    for (const auto &p : idmaps) {
        fewest = !fewest || items(p) < items(*fewest) ? &p : fewest;
        most = !most || items(p) > items(*most) ? &p : most;
        const bench::Median *set = c.find(key("idmap_set", p.first, p.second));
        idmap.add({std::to_string(p.first), std::to_string(p.second), ms(set),
                   ms(c.find(key("idmap_get", p.first, p.second))), set ? bench::number(perItem(p), 3) : "-"});
    }
    // The cost per item of the smallest and of the largest map, not the lowest and highest cost.
    const double smallest = fewest ? perItem(*fewest) : 0, largest = most ? perItem(*most) : 0;
    out += idmap.str();

    out += "\nGoals at " + std::to_string(sizes.back()) + " shares\n\n";
    bench::Table goals({"goal", "measured", "verdict"});
    for (Kind kind : kinds)
        ruleGoals(goals, c, kind, sizes, kind == Kind::Varied ? 2.5 : 3.0);
    // Work that grows in step with the map keeps this ratio near 1. With 3 microseconds per item
    // on the smallest map and 5 on the largest it is 1.67 and the goal is met.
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
        fprintf(f, "# shares, then for the uniform and the varied table: ext_set set_all sed_replace copy_floor "
                   "ext_get sed_print (median ms)\n");
        for (int n : sizes) {
            fprintf(f, "%d", n);
            // Both kinds are written even if --tables left one out, and a missing result becomes
            // NaN. Each line thus has 13 columns, the size and two times six times, and a plot can
            // rely on their positions.
            for (Kind kind : {Kind::Uniform, Kind::Varied})
                for (const char *family :
                     {"ext_set", "set_all", "sed_replace", "copy_floor", "ext_get", "sed_print"}) {
                    const bench::Median *m = c.find(key(family, kind, n));
                    fprintf(f, " %s", m ? bench::number(m->ms, 3).c_str() : "NaN");
                }
            fprintf(f, "\n");
        }
        fclose(f);
    }
}

// Gives at least one part, so an empty text yields one empty string; "a,,b" yields an empty part
// in the middle.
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
    // Comes before all else because checkTables already writes to /etc while the benchmarks are
    // being registered.
    const char *sandbox = getenv("VEKONFS_SANDBOX");
    if (!sandbox || strcmp(sandbox, "1") != 0)
        die("rewrites /etc: run it inside tests/sandbox/sandbox (scripts/bench does)");
    /* sed runs in the C locale, its fastest, as in scripts. */
    setenv("LC_ALL", "C", 1);

    std::vector<int> sizes = {1000, 10000, 100000};
    std::vector<Kind> kinds = {Kind::Uniform, Kind::Varied};
    std::vector<std::pair<int, int>> idmaps = {{1000, 1000}, {10000, 1000}, {1000, 10000}, {10000, 10000},
                                               {100000, 100000}};
    const char *dataFile = nullptr;
    const char *summaryFile = nullptr;
    // Collects the program name and every argument not known here, for the benchmark library to
    // parse.
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // rfind with position 0 only tries the start of the text, so this is a test for a prefix;
        // the number given to substr is the prefix's length.
        if (arg.rfind("--sizes=", 0) == 0) {
            sizes.clear();
            for (const std::string &s : split(arg.substr(8), ','))
                sizes.push_back(std::stoi(s));
        } else if (arg.rfind("--idmap=", 0) == 0) {
            idmaps.clear();
            for (const std::string &s : split(arg.substr(8), ',')) {
                // "1000x10000" means 1000 static entries and 10000 users. at() throws if the x is
                // missing.
                const std::vector<std::string> eu = split(s, 'x');
                idmaps.emplace_back(std::stoi(eu.at(0)), std::stoi(eu.at(1)));
            }
        } else if (arg.rfind("--tables=", 0) == 0) {
            kinds.clear();
            for (const std::string &s : split(arg.substr(9), ','))
                if (s == "uniform" || s == "varied")
                    kinds.push_back(s == "varied" ? Kind::Varied : Kind::Uniform);
                else
                    die("unknown table kind " + s);
        } else if (arg.rfind("--summary=", 0) == 0) {
            // Points into argv, which lasts as long as main, so no copy is needed.
            summaryFile = argv[i] + 10;
        } else if (arg.rfind("--data=", 0) == 0) {
            dataFile = argv[i] + 7;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int restCount = static_cast<int>(rest.size());
    // Takes out the flags it knows and lowers restCount, so whatever is left after it is a
    // mistyped option.
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    for (Kind kind : kinds)
        for (int n : sizes) {
            // Done for every kind and size before the first measurement, whatever filter is set:
            // times taken on a table the library would lay out differently would compare nothing.
            checkTables(kind, n);
            struct Family {
                const char *name;
                void (*run)(benchmark::State &, Kind, int);
            };
            // The list lives only as long as this loop, while the benchmarks run later; they are
            // given the function pointer, kind and size by value. Real time is used because sed,
            // cp and mv work in other processes, whose time this process's CPU clock does not
            // show.
            for (const Family &f : {Family{"ext_set", libExtSet}, Family{"set_all", libSetAll},
                                    Family{"share_lookup", shareLookup}, Family{"sed_replace", sedReplaceBench},
                                    Family{"copy_floor", copyFloor}, Family{"ext_get", libExtGet},
                                    Family{"sed_print", sedPrint}})
                benchmark::RegisterBenchmark(key(f.name, kind, n).c_str(), f.run, kind, n)
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            benchmark::RegisterBenchmark(key("peak_memory", kind, n).c_str(), peakMemory, kind, n)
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

    // Receives the results as the runs finish, so the summary can only be made after
    // RunSpecifiedBenchmarks has returned.
    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // A missed goal appears only in the text; the exit status stays 0.
    summary(collector, kinds, sizes, idmaps, summaryFile, dataFile);
    return 0;
}
