/*
 * What the benchmark programs share: their common options, running an
 * outside program and timing it as a whole, and a reporter that keeps the
 * median of every benchmark for the summary tables.
 */
#ifndef VEKONFS_BENCH_REPORT_H
#define VEKONFS_BENCH_REPORT_H

#include <sys/resource.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "tables.h"

namespace bench {

/* Prints "program: why" and exits with status 1. */
[[noreturn]] void die(const std::string &why);

/* Dies unless the program runs in the throwaway appliance sandbox, saying
   what it does to the root ("rewrites /etc"). */
void requireSandbox(const char *does);

/* Prints the summary tables, and writes them to `file` too when there is one. */
void putSummary(const std::string &text, const char *file);

/* The options the benchmark programs share; each holds the program's default. */
struct Options {
    std::vector<int> sizes = {};       /* --sizes=1000,10000: table sizes, in shares */
    std::vector<Kind> kinds = {};      /* --tables=uniform,varied */
    const char *summaryFile = nullptr; /* --summary=FILE: the summary tables go there too */
    bool takesTables = true;           /* whether the program takes --tables= */
    bool takesSummary = true;          /* whether the program takes --summary= */
};

/* Reads the command line: the shared options into *options, each other
   argument that own() takes (true) as the program's own, and the rest as
   Google Benchmark's flags, with which it initialises Google Benchmark.
   Dies on a malformed shared option; exits with status 2 on an argument
   that nothing takes. */
void parseOptions(int argc, char **argv, Options *options,
                  const std::function<bool(const char *arg)> &own = nullptr);

/* Runs a program (looked up in PATH) and waits for it. True when it exited
   with status 0; `usage` gets its resource use. Its standard output goes to
   `output`, or to /dev/null without one. */
bool runProgram(const std::vector<std::string> &argv, struct rusage *usage = nullptr,
                std::string *output = nullptr);

/* The directory that holds the running program. */
std::string programDir();

/* Peak memory (ru_maxrss, KiB) of a program run from the small launcher
   vekonfs_bench_maxrss beside this program; negative when it failed. */
double maxrss(const std::vector<std::string> &argv);

struct Median {
    double ms = 0;                          /* real time per iteration */
    std::map<std::string, double> counters; /* user counters, also medians */
};

/* Prints what the console reporter prints and keeps, for each benchmark
   name, the median of its repetitions (or its only run). */
class MedianCollector : public benchmark::ConsoleReporter {
public:
    MedianCollector() : benchmark::ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override;

    /* Null when the benchmark did not run or failed. */
    const Median *find(const std::string &name) const;

private:
    std::map<std::string, Median> medians_;
};

/* A plain-text table with right-aligned columns, printed in Markdown form. */
class Table {
public:
    explicit Table(std::vector<std::string> header) : rows_{std::move(header)} {}
    void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
    std::string str() const;

private:
    std::vector<std::vector<std::string>> rows_;
};

/* "12.3" for a time in ms (more digits below 10); "-" when missing. */
std::string ms(const Median *m);
std::string number(double value, int decimals);
/* a / b with two decimals, or "-". */
std::string ratio(const Median *a, const Median *b, double bFactor = 1.0);

} // namespace bench

#endif
