/*
 * The cost of flushing a rewritten table to disk. The library writes every
 * table into a temporary file beside it, flushes the file, renames it over
 * the table and flushes the directory. Its table paths are fixed (and lie
 * on a tmpfs in the benchmark sandbox), so this program replays the same
 * steps with the same bytes in a directory on a real disk, once with both
 * flushes and once without, and reports the difference.
 *
 *   vekonfs_bench_flush --dir=DIR [--sizes=1000,100000] [benchmark flags]
 */
#include <fcntl.h>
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

/* The size of the writer's file buffer. */
constexpr size_t kStreamBufferSize = 64u << 10;

/* Writes `bytes` as the table `dir`/exports_veko the way the library replaces a table. */
bool replaceTable(const std::string &dir, const std::string &bytes, bool flush)
{
    std::string name = dir + "/exports_veko.XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    FILE *stream = fdopen(fd, "w");
    if (!stream) {
        close(fd);
        return false;
    }
    static std::vector<char> buffer(kStreamBufferSize);
    setvbuf(stream, buffer.data(), _IOFBF, buffer.size());
    bool ok = fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() && fflush(stream) == 0;
    if (ok && flush)
        ok = fsync(fd) == 0;
    ok = fclose(stream) == 0 && ok;
    const std::string table = dir + "/exports_veko";
    if (!ok || rename(name.c_str(), table.c_str()) != 0) {
        unlink(name.c_str());
        return false;
    }
    if (flush) {
        const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0 || fsync(dirFd) != 0)
            ok = false;
        if (dirFd >= 0)
            close(dirFd);
    }
    return ok;
}

void replaceBench(benchmark::State &state, const std::string &dir, int n, bool flush)
{
    const std::string bytes = bench::tableText(n, false);
    for (auto _ : state)
        if (!replaceTable(dir, bytes, flush))
            state.SkipWithError("writing the table failed");
    state.counters["MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
}

std::string key(const char *family, int n) { return std::string(family) + "/" + std::to_string(n); }

} // namespace

int main(int argc, char **argv)
{
    std::string dir;
    bench::Options options{.sizes = {1000, 100000}, .takesTables = false, .takesSummary = false};
    bench::parseOptions(argc, argv, &options, [&](const char *arg) {
        if (strncmp(arg, "--dir=", 6) != 0)
            return false;
        dir = arg + 6;
        return true;
    });
    const std::vector<int> &sizes = options.sizes;
    struct stat st;
    if (dir.empty() || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        fprintf(stderr, "usage: vekonfs_bench_flush --dir=DIR (an existing directory on the disk to measure)\n");
        return 2;
    }
    for (int n : sizes) {
        benchmark::RegisterBenchmark(key("no_flush", n).c_str(), replaceBench, dir, n, false)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(key("flush", n).c_str(), replaceBench, dir, n, true)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    bench::MedianCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    bench::Table table({"shares", "MiB", "write+rename", "with both flushes", "flush cost"});
    for (int n : sizes) {
        const bench::Median *plain = collector.find(key("no_flush", n)), *flushed = collector.find(key("flush", n));
        const std::string cost = plain && flushed ? bench::number(flushed->ms - plain->ms, 2) : "-";
        const double mib = plain ? plain->counters.at("MiB") : 0;
        table.add({std::to_string(n), bench::number(mib, 1), bench::ms(plain), bench::ms(flushed), cost});
    }
    printf("Flushing a rewritten table to disk, in %s (median ms)\n\n%s", dir.c_str(), table.str().c_str());
    unlink((dir + "/exports_veko").c_str());
    return 0;
}
