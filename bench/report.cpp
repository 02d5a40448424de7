/*
 * Carries a benchmark program from its command line to its summary tables. Shared options are
 * parsed first and the leftover arguments initialise Google Benchmark, so parsing has to come
 * before any benchmark is run. During the run the collector stores one median per benchmark name,
 * and the table and number helpers later turn those into text, showing a dash where a result is
 * missing. Outside programs are spawned and waited for one at a time, and peak memory is measured
 * through a separate launcher.
 */
#include "report.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char **environ;

namespace bench {

void die(const std::string &why)
{
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
    exit(1);
}

void requireSandbox(const char *does)
{
    const char *sandbox = getenv("VEKONFS_SANDBOX");
    if (!sandbox || strcmp(sandbox, "1") != 0)
        die(std::string(does) + ": run it inside tests/sandbox/sandbox (scripts/bench does)");
}

void putSummary(const std::string &text, const char *file)
{
    fputs(text.c_str(), stdout);
    if (file)
        writeFile(file, text);
}

namespace {

/* The value of `--name=value`, or null for another argument. */
const char *valueOf(const char *arg, const char *name)
{
    const size_t length = strlen(name);
    // The '=' must follow the name directly, so "--sizes=10" yields "10" while "--sizesX=10"
    // yields null.
    return strncmp(arg, name, length) == 0 && arg[length] == '=' ? arg + length + 1 : nullptr;
}

/* The comma-separated words of a list. */
std::vector<std::string> words(const char *list)
{
    std::vector<std::string> out;
    // The increment steps over the comma just reached. Empty words are kept: "10,,20" gives "10",
    // "" and "20", so the callers can reject them.
    for (const char *p = list;; ++p) {
        const size_t length = strcspn(p, ",");
        out.emplace_back(p, length);
        p += length;
        if (!*p)
            return out;
    }
}

std::vector<int> sizesOf(const char *list)
{
    std::vector<int> out;
    for (const std::string &word : words(list)) {
        char *end = nullptr;
        // strtol sets errno on overflow but never clears it, so a stale value would reject a good
        // number.
        errno = 0;
        const long n = strtol(word.c_str(), &end, 10);
        if (word.empty() || *end || errno || n <= 0 || n > INT_MAX)
            die("--sizes= takes table sizes separated by commas, not '" + std::string(list) + "'");
        out.push_back(static_cast<int>(n));
    }
    return out;
}

std::vector<Kind> kindsOf(const char *list)
{
    std::vector<Kind> out;
    for (const std::string &word : words(list))
        if (word == "uniform" || word == "varied")
            out.push_back(word == "varied" ? Kind::Varied : Kind::Uniform);
        else
            die("unknown table kind '" + word + "' (--tables= takes uniform, varied or both)");
    return out;
}

} // namespace

void parseOptions(int argc, char **argv, Options *options, const std::function<bool(const char *arg)> &own)
{
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // A given list replaces the program's defaults instead of adding to them. An option that
        // the program does not take falls through to own() and then to Google Benchmark, which
        // rejects it if it is unknown there too.
        if (const char *list = valueOf(arg, "--sizes"))
            options->sizes = sizesOf(list);
        else if (const char *list = options->takesTables ? valueOf(arg, "--tables") : nullptr)
            options->kinds = kindsOf(list);
        else if (const char *file = options->takesSummary ? valueOf(arg, "--summary") : nullptr)
            options->summaryFile = file;
        else if (!own || !own(arg))
            rest.push_back(argv[i]);
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()))
        exit(2);
}

bool runProgram(const std::vector<std::string> &argv, struct rusage *usage, std::string *output)
{
    std::vector<char *> args;
    // The pointers borrow the caller's strings, which must stay unchanged until the spawn. The
    // list needs at least the program's name.
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int out[2] = {-1, -1};
    // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as descriptor
    // 1 stays open across the exec.
    if (output && pipe2(out, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output)
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent's write end must go before the read loop, or the read would never see the end
        // of the output. Reading comes before wait4 because a child that fills the pipe blocks
        // until someone drains it.
        close(out[1]);
        if (spawned == 0) {
            char buf[4096];
            for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
                output->append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
    }
    if (spawned != 0)
        return false;
    int status = 0;
    struct rusage ru = {};
    if (wait4(pid, &status, 0, &ru) != pid)
        return false;
    // Filled in even when the program exits with a failure, but left untouched when it could not
    // be started.
    if (usage)
        *usage = ru;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string programDir()
{
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    // readlink adds no terminating null, so the length has to come from its result.
    std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/'));
}

double maxrss(const std::vector<std::string> &argv)
{
    std::vector<std::string> launch = {programDir() + "/vekonfs_bench_maxrss"};
    launch.insert(launch.end(), argv.begin(), argv.end());
    std::string output;
    if (!runProgram(launch, nullptr, &output))
        return -1;
    // The launcher prints "5320 0" for a peak of 5320 KiB and status 0; strtod stops at the space.
    // A failing program makes the launcher fail as well, which gives -1 above.
    return strtod(output.c_str(), nullptr);
}

void MedianCollector::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        if (run.error_occurred)
            continue;
        const bool aggregate = run.run_type == Run::RT_Aggregate;
        // With repetitions only the "median" aggregate is kept; a single run has no aggregates and
        // stands for itself.
        if (aggregate ? run.aggregate_name != "median" : run.repetitions > 1)
            continue;
        // function_name is the name as registered, without suffixes such as "/real_time", so
        // find() works with the same key.
        Median &m = medians_[run.run_name.function_name];
        // The adjusted time is in the run's own unit: 2500 us becomes 2500 * 1e3 / 1e6 = 2.5 ms.
        m.ms = run.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
        for (const auto &[name, counter] : run.counters)
            m.counters[name] = counter.value;
    }
}

const Median *MedianCollector::find(const std::string &name) const
{
    auto it = medians_.find(name);
    return it == medians_.end() ? nullptr : &it->second;
}

std::string Table::str() const
{
    std::vector<size_t> width;
    for (const auto &row : rows_)
        for (size_t c = 0; c < row.size(); ++c) {
            if (width.size() <= c)
                width.push_back(0);
            width[c] = std::max(width[c], row[c].size());
        }
    std::string out;
    for (size_t r = 0; r < rows_.size(); ++r) {
        out += "|";
        for (size_t c = 0; c < rows_[r].size(); ++c) {
            const std::string &cell = rows_[r][c];
            out += " " + std::string(width[c] - cell.size(), ' ') + cell + " |";
        }
        out += "\n";
        if (r == 0) {
            out += "|";
            // A column of width 5 gets six dashes and a colon, 7 characters, matching the cell
            // with its two spaces. The colon at the end right-aligns the column in Markdown.
            for (size_t w : width)
                out += std::string(w + 1, '-') + ":|";
            out += "\n";
        }
    }
    return out;
}

std::string number(double value, int decimals)
{
    char buf[64];
    snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string ms(const Median *m)
{
    if (!m)
        return "-";
    return number(m->ms, m->ms < 10 ? 2 : 1);
}

std::string ratio(const Median *a, const Median *b, double bFactor)
{
    if (!a || !b || b->ms <= 0)
        return "-";
    // bFactor scales the divisor: 30 ms against 10 ms with a factor of 3 gives "1.00".
    return number(a->ms / (b->ms * bFactor), 2);
}

} // namespace bench
