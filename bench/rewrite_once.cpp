/*
 * One library operation in a fresh process, on the middle share of a table
 * of N shares: for its peak memory (ru_maxrss, read by the parent) and for
 * profiling it alone.
 *
 *   vekonfs_bench_once prepare|none|ext_set|set_all|ext_get|share_lookup N [uniform|varied]
 *
 * "prepare" lays down the export tables and share registry of N shares
 * (inside the appliance sandbox only); "none" only starts with the library
 * loaded: the baseline.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tables.h"
#include "vekonfs.h"
#include "vekosdk.h"

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: vekonfs_bench_once prepare|none|ext_set|set_all|ext_get|share_lookup N "
                        "[uniform|varied]\n");
        return 2;
    }
    const char *mode = argv[1];
    const int n = atoi(argv[2]);
    const bench::Kind kind = argc == 4 && strcmp(argv[3], "varied") == 0 ? bench::Kind::Varied : bench::Kind::Uniform;
    const int share = bench::middleShare(n);
    const std::string path = bench::sharePath(share);
    if (strcmp(mode, "none") == 0)
        return 0;
    if (strcmp(mode, "prepare") == 0) {
        /* Checked here, not with bench::requireSandbox: the process whose peak
           memory is measured loads nothing of the benchmarks' reporting. */
        const char *sandbox = getenv("VEKONFS_SANDBOX");
        if (!sandbox || strcmp(sandbox, "1") != 0) {
            fprintf(stderr, "vekonfs_bench_once: prepare writes /etc: run it inside tests/sandbox/sandbox\n");
            return 1;
        }
        bench::writeFile("/etc/exports", bench::tableText(n, true, kind));
        bench::writeFile("/etc/exports_veko", bench::tableText(n, false, kind));
        bench::writeFile("/usr/veko/etc/shares.conf", bench::sharesConf(n));
        return 0;
    }
    if (strcmp(mode, "ext_set") == 0) {
        const vekonfs::RuleExtPtr rule = bench::makeRuleExt(share, false, kind);
        return VEKONFSRuleExtSet("/etc/exports_veko", path.c_str(), rule.get()) == 0 ? 0 : 1;
    }
    if (strcmp(mode, "set_all") == 0) {
        const vekonfs::RulePtr rule = bench::makeRule(share, false, kind);
        return VEKONFSRuleSetAll(path.c_str(), rule.get()) == 0 ? 0 : 1;
    }
    if (strcmp(mode, "ext_get") == 0) {
        NFSRuleExt *rule = nullptr;
        const int found = VEKONFSRuleExtGet("/etc/exports_veko", path.c_str(), &rule);
        VEKONFSRuleExtFree(rule);
        return found == 1 ? 0 : 1;
    }
    if (strcmp(mode, "share_lookup") == 0) {
        char name[493], sharePath[4096];
        VEKOSHARE *found = nullptr;
        const bool ok = VEKOShareNamePathGet(path.c_str(), name, sizeof name, sharePath, sizeof sharePath) == 0 &&
                        VEKOShareGet(name, &found) == 0;
        VEKOShareFree(found);
        return ok ? 0 : 1;
    }
    return 2;
}
