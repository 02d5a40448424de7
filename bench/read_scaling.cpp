/*
 * Reads of one export table (/etc/exports_veko) against table size: every
 * share's rules in one call (VEKONFSRuleExtGetAll) beside one share's read,
 * each from a pass and from the snapshot of an unchanged table, and the
 * reads a second of 1 and 8 threads of one process. A table "read by a
 * pass" has a modification time in the future, so that no read keeps its
 * snapshot; an unchanged one is old enough to be kept.
 *
 * Like vekonfs_bench it works on /etc and must only run inside the
 * throwaway appliance root; scripts/bench runs it.
 *
 *   vekonfs_bench_reads [--sizes=1000,10000,100000] [--threads-at=10000]
 *                       [--summary=FILE] [benchmark flags]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "report.h"
#include "tables.h"
#include "vekonfs.h"

namespace {

const char kTable[] = "/etc/exports_veko";

[[noreturn]] void die(const std::string &why)
{
    fprintf(stderr, "vekonfs_bench_reads: %s\n", why.c_str());
    exit(1);
}

double seconds(const timespec &t) { return t.tv_sec + t.tv_nsec / 1e9; }

/* Lays down the table of n shares: kept (old enough for a snapshot) or read by a pass every time. */
void install(int n, bool kept)
{
    static int installed = -1;
    static bool installedKept = false;
    if (installed != n || installedKept != kept) {
        bench::writeFile(kTable, bench::tableText(n, false, bench::Kind::Varied));
        installed = n;
        installedKept = kept;
    }
    struct stat st;
    if (stat(kTable, &st) != 0)
        die("no table");
    if (!kept) {
        bench::readByPassOnly(kTable);
        return;
    }
    timespec now;
    for (clock_gettime(CLOCK_REALTIME, &now); seconds(now) < seconds(st.st_ctim) + 0.1;
         clock_gettime(CLOCK_REALTIME, &now))
        usleep(10 * 1000);
}

int countShare(const NFSRuleExt *, void *count)
{
    ++*static_cast<int *>(count);
    return 0;
}

/* Every share's rules in one call. */
void everyShare(benchmark::State &state, int n, bool kept)
{
    if (state.thread_index() == 0)
        install(n, kept);
    for (auto _ : state) {
        int shares = 0;
        if (VEKONFSRuleExtGetAll(kTable, countShare, &shares) != 1 || shares != n)
            state.SkipWithError("VEKONFSRuleExtGetAll failed");
    }
    state.counters["shares"] = n;
}

/* One share's rules, the share moving through the table; as many threads as the benchmark has. */
void oneShare(benchmark::State &state, int n, bool kept)
{
    if (state.thread_index() == 0)
        install(n, kept);
    std::vector<std::string> paths;
    for (int i = state.thread_index(); i < n; i += 97)
        paths.push_back(bench::sharePath(i));
    size_t next = 0;
    for (auto _ : state) {
        NFSRuleExt *rule = nullptr;
        if (VEKONFSRuleExtGet(kTable, paths[next++ % paths.size()].c_str(), &rule) != 1)
            state.SkipWithError("VEKONFSRuleExtGet failed");
        VEKONFSRuleExtFree(rule);
    }
    state.SetItemsProcessed(state.iterations());
}

std::string key(const char *family, int n, int threads = 1)
{
    return std::string(family) + "/" + std::to_string(n) + (threads > 1 ? "/x" + std::to_string(threads) : "");
}

double perSecond(const bench::Median *m)
{
    if (!m)
        return 0;
    const auto it = m->counters.find("items_per_second");
    return it == m->counters.end() ? 0 : it->second;
}

std::string rate(double value) { return value > 0 ? bench::number(value, 0) : "-"; }

void summary(const bench::MedianCollector &c, const std::vector<int> &sizes, int threadsAt, const char *file)
{
    std::string out = "Reads of /etc/exports_veko (varied table), median ms\n\n";
    bench::Table reads({"shares", "every share, pass", "every share, kept", "one share, pass", "one share, kept",
                        "every share (pass) / one share (pass)"});
    for (int n : sizes) {
        const bench::Median *allPass = c.find(key("every_share_pass", n));
        const bench::Median *onePass = c.find(key("one_share_pass", n));
        reads.add({std::to_string(n), bench::ms(allPass), bench::ms(c.find(key("every_share_kept", n))),
                   bench::ms(onePass), bench::ms(c.find(key("one_share_kept", n))),
                   allPass && onePass ? bench::number(allPass->ms / onePass->ms, 2) : "-"});
    }
    out += reads.str();
    if (threadsAt <= 0) {
        fputs(out.c_str(), stdout);
        if (file)
            bench::writeFile(file, out);
        return;
    }

    out += "\nReader threads of one process at " + std::to_string(threadsAt) + " shares, reads a second\n\n";
    bench::Table threads({"table", "1 thread", "8 threads", "8 / 1"});
    double keptRatio = 0;
    for (const char *family : {"one_share_kept", "one_share_pass"}) {
        const double one = perSecond(c.find(key(family, threadsAt))), eight = perSecond(c.find(key(family, threadsAt, 8)));
        const double ratio = one > 0 && eight > 0 ? eight / one : 0;
        if (strcmp(family, "one_share_kept") == 0)
            keptRatio = ratio;
        threads.add({strcmp(family, "one_share_kept") == 0 ? "unchanged (snapshot)" : "changing (a pass each)",
                     rate(one), rate(eight), ratio > 0 ? bench::number(ratio, 2) : "-"});
    }
    out += threads.str();
    out += "\nGoal: 8 threads >= 6 x 1 thread on an unchanged table: " +
           std::string(keptRatio >= 6 ? "met" : keptRatio > 0 ? "NOT met" : "-") + "\n";
    fputs(out.c_str(), stdout);
    if (file)
        bench::writeFile(file, out);
}

std::vector<int> numbers(const std::string &list)
{
    std::vector<int> out;
    size_t start = 0;
    for (size_t end; (end = list.find(',', start)) != std::string::npos; start = end + 1)
        out.push_back(std::stoi(list.substr(start, end - start)));
    out.push_back(std::stoi(list.substr(start)));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    const char *sandbox = getenv("VEKONFS_SANDBOX");
    if (!sandbox || strcmp(sandbox, "1") != 0)
        die("rewrites /etc: run it inside tests/sandbox/sandbox (scripts/bench does)");
    std::vector<int> sizes = {1000, 10000, 100000};
    int threadsAt = 10000; /* 0: no thread figures */
    const char *summaryFile = nullptr;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0)
            sizes = numbers(arg.substr(8));
        else if (arg.rfind("--threads-at=", 0) == 0)
            threadsAt = std::stoi(arg.substr(13));
        else if (arg.rfind("--summary=", 0) == 0)
            summaryFile = argv[i] + 10;
        else
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        return 2;

    for (int n : sizes)
        for (bool kept : {false, true}) {
            benchmark::RegisterBenchmark(key(kept ? "every_share_kept" : "every_share_pass", n).c_str(), everyShare,
                                         n, kept)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(key(kept ? "one_share_kept" : "one_share_pass", n).c_str(), oneShare, n,
                                         kept)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    for (bool kept : {false, true})
        if (threadsAt > 0)
            benchmark::RegisterBenchmark(key(kept ? "one_share_kept" : "one_share_pass", threadsAt, 8).c_str(),
                                         oneShare, threadsAt, kept)
                ->Threads(8)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();

    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    summary(collector, sizes, threadsAt, summaryFile);
    return 0;
}
