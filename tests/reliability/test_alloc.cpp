// Every exported function's main case, run once for each allocation it makes
// with that allocation failing: the n-th allocation of the whole process
// (the library, the export-entry parser, the platform, the C library and the
// loader alike), counted from right before the call, for n = 1, 2, ... until
// the call runs through without a failure. Each run is a child process of
// its own. A run must give the function's failure result (or its full
// result, where the failed allocation could be done without), store nothing
// through its out-parameters, leave every file as it was (or in one of the
// documented intermediate states of a call that changes several files),
// free every block it allocated, and not crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <functional>

#include "alloc_fault.h"
#include "reliability_test.h"
#include "vekocore.h"

using namespace rtest;

namespace {

// What a call gave: its result and what it handed back, as text.
struct Outcome {
    int result = 0;
    std::string detail;
    bool operator==(const Outcome &o) const { return result == o.result && detail == o.detail; }
};

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer tells blocks that nothing points to any more from what the C
// library and the loader keep for the process (exit handlers, error texts).
std::string leaks()
{
    return __lsan_do_recoverable_leak_check() ? "LeakSanitizer found blocks left allocated (report above); " : "";
}
#else
// Without the sanitizers: every block allocated within the window must be
// freed again; the runs before the reference one have filled what the C
// library and the loader make once.
std::string leaks()
{
    const long live = vtest::liveBlocks();
    return live ? "blocks left allocated: " + std::to_string(live) + " (" + vtest::liveBlockSites() + "); " : "";
}
#endif

std::string show(const Outcome &o) { return std::to_string(o.result) + " [" + o.detail + "]"; }

int g_failAt = 0;      // the allocation to fail in this run; 0: none, only count
bool g_failed = false; // whether it failed

// Runs the call under test with the allocation counter armed around it alone.
template <class Call> auto armed(Call call)
{
    vtest::failNthAlloc(g_failAt);
    auto result = call();
    g_failed = vtest::allocFailed();
    return result;
}

template <class T> T *untouched() { return reinterpret_cast<T *>(uintptr_t{0x5a5a5a50}); }

void release(NFSRuleExt *r) { VEKONFSRuleExtFree(r); }
void release(NFSRule *r) { VEKONFSRuleFree(r); }

// A lookup's outcome: the record it stored (then freed) or "untouched".
template <class T> Outcome stored(int result, T *out)
{
    if (out == untouched<T>())
        return {result, "untouched"};
    Outcome o{result, describe(out)};
    release(out);
    return o;
}

bool failedLookup(const Outcome &o) { return o.result == -1 && o.detail == "untouched"; }
// The map lookups with a GUID take a share_right.map that cannot be read for
// a share that no longer carries the GUID: not found.
bool failedGuidCheck(const Outcome &o) { return (o.result == -1 || o.result == 0) && o.detail == "untouched"; }
bool failedCall(const Outcome &o) { return o.result == -1; }

std::string entries(const VSZHASH *hash)
{
    std::vector<std::string> pairs;
    for (int i = 0; hash && i < hash->count; ++i)
        pairs.push_back(std::string(hash->entries[i].key) + "=" + hash->entries[i].value);
    std::sort(pairs.begin(), pairs.end());
    std::string out;
    for (const std::string &p : pairs)
        out += p + ";";
    return out;
}

VSZHASH *hashOf(const std::vector<std::pair<std::string, std::string>> &pairs, int capacity)
{
    VSZHASH *hash = VLIBCSzHashAlloc(capacity);
    for (const auto &[key, value] : pairs)
        VLIBCSzHashSetValue(&hash, key.c_str(), value.c_str());
    return hash;
}

std::string keys(const NFSKeytabEntry *head)
{
    std::string out;
    for (; head; head = head->next)
        out += std::to_string(head->kvno) + " " + head->principal + " (" + head->enctype + ");";
    return out;
}

std::string confText(const NFSConf &c)
{
    char text[700];
    snprintf(text, sizeof text, "%d %d [%.*s] %d %d %d %d %d", c.udpReadSize, c.udpWriteSize,
             static_cast<int>(strnlen(c.kerberosPrincipal, sizeof c.kerberosPrincipal)), c.kerberosPrincipal,
             c.nfsv4Enable, c.unixPriEnable, c.statdPort, c.nlmPort, c.customPortEnable);
    return text;
}

// The five texts of an ID-mapping record, then its static map.
std::vector<std::string> idmapParts(const NFSIDMap *map)
{
    auto text = [](const char *t) { return t ? std::string(t) : std::string("<absent>"); };
    return {text(map->domain), text(map->nobodyUser), text(map->nobodyGroup), text(map->method),
            text(map->gssMethods), entries(map->staticMap)};
}

std::string joined(const std::vector<std::string> &parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += p + "|";
    return out;
}

struct Scenario {
    const char *name;
    std::function<Outcome()> run; // builds the input, calls armed(...), reports and frees the output
    std::function<bool(const Outcome &)> failed;
    // The changes a failed call may have kept, in their order, each made by
    // an unfaulted call: the files after a failure are those before the call
    // or after one of these prefixes.
    std::vector<std::function<void()>> steps = {};
    // A documented lesser success of a call that did without what failed,
    // given the reference outcome.
    std::function<bool(const Outcome &, const Outcome &)> degraded = nullptr;
    std::function<void()> setUp = nullptr;
};

// A share's lines of a table under a new path, printed as a rewrite copies
// them: through a rewrite of a scratch table that holds only those lines.
std::string movedEntries(const char *table, const std::string &path, const std::string &newPath)
{
    const std::string text = vtest::readFile(table), start = "\n" + path + "\t";
    std::string lines;
    for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
        const size_t end = text.find('\n', at + 1);
        lines += "\n" + newPath + text.substr(at + start.size() - 1, end == std::string::npos ? end : end - at - start.size() + 1);
    }
    const char scratch[] = "/tmp/moved-entries";
    vtest::writeFile(scratch, lines);
    VEKONFSRuleRemove(scratch, "/volume9/none");
    return vtest::readFile(scratch);
}

Outcome setAllUsb()
{
    RuleExtPtr in = ruleExt("/volumeUSB1/usb", {"10.3.0.0/16", "backup.example.com"});
    return Outcome{armed([&] { return VEKONFSRuleExtSetAll("/volumeUSB1/usb", in.get()); }), ""};
}

void setUsbInEachTable()
{
    RuleExtPtr in = ruleExt("/volumeUSB1/usb", {"10.3.0.0/16", "backup.example.com"});
    VEKONFSRuleExtSet(kExports, "/volumeUSB1/usb", in.get());
    VEKONFSRuleExtSet(kVeko, "/volumeUSB1/usb", in.get());
    VEKONFSRuleExtSet(kMap, "GUID-USB", in.get());
}

Outcome moveShareA(const char *table)
{
    return Outcome{armed([=] { return VEKONFSRuleChangePath(table, "/volume1/a", "/volume1/a/moved"); }), ""};
}

// Share a's records of /etc/exports, as they are, end both tables under the new path.
void moveShareAInBoth()
{
    const std::string moved = movedEntries(kExports, "/volume1/a", "/volume1/a/moved");
    for (const char *table : {kExports, kVeko}) {
        VEKONFSRuleRemove(table, "/volume1/a");
        vtest::writeFile(table, vtest::readFile(table) + moved);
    }
}

// Each table rewritten as it is, which leaves it marked as printed again as
// it is: the next rewrite copies its lines without the parser. Share a gets
// more clients than the memory that first holds its lines in a move.
void markTables()
{
    std::string more;
    for (int i = 0; i < 120; ++i)
        more += "\n/volume1/a\t10.7." + std::to_string(i) + ".0/24(rw,sync,no_wdelay,root_squash,sec=sys)";
    for (const char *table : {kExports, kVeko})
        vtest::writeFile(table, vtest::readFile(table) + more);
    for (const char *table : {kExports, kVeko, kMap}) {
        EXPECT_EQ(0, VEKONFSRuleRemove(table, "/volume9/none")) << table;
        EXPECT_GT(getxattr(table, "user.vekonfs.printed", nullptr, 0), 0) << table << " is not marked";
    }
}

const NFSShareMapKey kUsbKey = {"usb", "/volumeUSB1/usb", "GUID-USB"};
const NFSShareMapKey kBKey = {"b", "/volume1/b", "GUID-B"};

NFSConf newConf()
{
    NFSConf conf;
    memset(&conf, 0, sizeof conf);
    conf.udpReadSize = 32768;
    conf.udpWriteSize = 4096;
    conf.nfsv4Enable = 0;
    conf.unixPriEnable = 1;
    conf.statdPort = 5000;
    conf.nlmPort = 5001;
    conf.customPortEnable = 0;
    return conf;
}

const std::vector<Scenario> &scenarios()
{
    static const std::vector<Scenario> all = {
        // ---- Rule records ----
        {"VEKONFSRuleFree",
         [] {
             NFSRule *r = rule("/volume1/a", {"h1", "h2"}).release();
             return Outcome{armed([&] { VEKONFSRuleFree(r); return 0; }), ""};
         },
         failedCall},
        {"VEKONFSRuleExtFree",
         [] {
             NFSRuleExt *r = ruleExt("/volume1/a", {"h1", "h2"}).release();
             return Outcome{armed([&] { VEKONFSRuleExtFree(r); return 0; }), ""};
         },
         failedCall},
        {"VEKONFSCheckPath", [] { return Outcome{armed([] { return VEKONFSCheckPath("/volume1/a"); }), ""}; },
         failedCall},
        {"VEKONFSMapExtRuleToRule",
         [] {
             RuleExtPtr in = ruleExt("/volume1/a", {"h1", "h2", "h3"});
             NFSRule *out = untouched<NFSRule>();
             int r = armed([&] { return VEKONFSMapExtRuleToRule(in.get(), &out); });
             return stored(r, out);
         },
         failedLookup},
        {"VEKONFSMapRuleToExtRule",
         [] {
             RulePtr in = rule("/volume1/a", {"h1", "h2", "h3"});
             NFSRuleExt *out = untouched<NFSRuleExt>();
             int r = armed([&] { return VEKONFSMapRuleToExtRule(in.get(), &out); });
             return stored(r, out);
         },
         failedLookup},
        // ---- Reading ----
        {"VEKONFSDlOpenFunc",
         [] {
             auto set = reinterpret_cast<NFSSetExportEntFunc>(untouched<void>());
             auto get = reinterpret_cast<NFSGetExportEntFunc>(untouched<void>());
             auto end = reinterpret_cast<NFSEndExportEntFunc>(untouched<void>());
             bool loaded = false;
             // The parser is unloaded within the call's window: what the loader
             // keeps of a loaded library is given back only then.
             int r = armed([&] {
                 int result = VEKONFSDlOpenFunc(&set, &get, &end);
                 loaded = dlHandler != nullptr;
                 VEKONFSDlCloseFunc();
                 return result;
             });
             const bool touched = reinterpret_cast<void *>(set) != untouched<void>() ||
                                  reinterpret_cast<void *>(get) != untouched<void>() ||
                                  reinterpret_cast<void *>(end) != untouched<void>();
             return Outcome{r, std::string(touched ? "stored" : "untouched") + (loaded ? " loaded" : " unloaded")};
         },
         [](const Outcome &o) { return o.result == -1 && o.detail == "untouched unloaded"; }},
        {"VEKONFSDlCloseFunc",
         [] {
             NFSSetExportEntFunc set;
             NFSGetExportEntFunc get;
             NFSEndExportEntFunc end;
             if (VEKONFSDlOpenFunc(&set, &get, &end) != 0)
                 return Outcome{-9, "the parser did not load"};
             armed([] { VEKONFSDlCloseFunc(); return 0; });
             return Outcome{0, dlHandler ? "loaded" : "unloaded"};
         },
         failedCall},
        {"VEKONFSRuleExtGet",
         [] {
             NFSRuleExt *out = untouched<NFSRuleExt>();
             int r = armed([&] { return VEKONFSRuleExtGet(kExports, "/volume1/a", &out); });
             return stored(r, out);
         },
         failedLookup},
        {"VEKONFSRuleGet",
         [] {
             NFSRule *out = untouched<NFSRule>();
             int r = armed([&] { return VEKONFSRuleGet(kVeko, "/volume1/a", &out); });
             return stored(r, out);
         },
         failedLookup},
        // ---- Rewriting one table ----
        {"VEKONFSRuleSetByPath",
         [] {
             RuleExtPtr in = ruleExt("/volume1/a", {"10.2.0.0/16", "host.example.com"});
             return Outcome{armed([&] { return VEKONFSRuleSetByPath(kExports, "/volume1/a", in.get()); }), ""};
         },
         failedCall},
        {"VEKONFSRuleExtSet",
         [] {
             RuleExtPtr in = ruleExt("/volume1/ro", {"10.2.0.0/16"});
             return Outcome{armed([&] { return VEKONFSRuleExtSet(kExports, "/volume1/ro", in.get()); }), ""};
         },
         failedCall},
        {"VEKONFSRuleSet",
         [] {
             RulePtr in = rule("/volume1/b", {"10.2.0.0/16", "*.example.net"});
             return Outcome{armed([&] { return VEKONFSRuleSet(kVeko, "/volume1/b", in.get()); }), ""};
         },
         failedCall},
        {"VEKONFSRuleRemove",
         [] { return Outcome{armed([] { return VEKONFSRuleRemove(kVeko, "/volume1/a"); }), ""}; }, failedCall},
        // ---- All tables ----
        // The tables are replaced together: a failure leaves all of them as they were.
        {"VEKONFSRuleExtSetAll", setAllUsb, failedCall, {setUsbInEachTable}},
        // The same on tables that carry their mark: the other shares' lines are copied as they are.
        {"VEKONFSRuleExtSetAll_marked", setAllUsb, failedCall, {setUsbInEachTable}, nullptr, markTables},
        {"VEKONFSRuleSetAll",
         [] {
             RulePtr in = rule("/volume1/a", {"10.4.0.0/16"});
             return Outcome{armed([&] { return VEKONFSRuleSetAll("/volume1/a", in.get()); }), ""};
         },
         failedCall,
         {[] {
             RulePtr in = rule("/volume1/a", {"10.4.0.0/16"});
             for (const char *table : {kExports, kVeko, kMap})
                 VEKONFSRuleSet(table, "/volume1/a", in.get());
         }},
         nullptr,
         // Expansion units: the map step runs, keyed by the share's path.
         [] { vtest::writeFile("/etc.defaults/vekoinfo.conf", "supportNFSKerberos=yes\nsupport_ebox=yes\n"); }},
        {"VEKONFSRuleChangePath", [] { return moveShareA(kExports); }, failedCall, {moveShareAInBoth}},
        // On marked tables the share's lines are taken from each table's
        // text in memory, through the parser.
        {"VEKONFSRuleChangePath_marked", [] { return moveShareA(kVeko); }, failedCall, {moveShareAInBoth}, nullptr,
         markTables},
        // ---- Lookups in /etc/exports_map ----
        {"VEKONFSRuleMapGet",
         [] {
             NFSRule *out = untouched<NFSRule>();
             int r = armed([&] { return VEKONFSRuleMapGet(&kBKey, &out); });
             return stored(r, out);
         },
         failedGuidCheck},
        {"VEKONFSRuleExtMapGet",
         [] {
             NFSRuleExt *out = untouched<NFSRuleExt>();
             int r = armed([&] { return VEKONFSRuleExtMapGet(&kBKey, &out); });
             return stored(r, out);
         },
         failedGuidCheck},
        {"VEKONFSRuleGetByGUID",
         [] {
             NFSRuleExt *out = untouched<NFSRuleExt>();
             int r = armed([&] { return VEKONFSRuleGetByGUID(&kUsbKey, &out); });
             return stored(r, out);
         },
         failedLookup},
        // ---- ID mapping ----
        {"VEKONFSIDMapGet",
         [] {
             NFSIDMap *map = armed([] { return VEKONFSIDMapGet(); });
             if (!map)
                 return Outcome{-1, ""};
             Outcome o{0, joined(idmapParts(map))};
             VEKONFSIDMapFree(map);
             return o;
         },
         // Running short of memory fails the whole read: a record with a
         // setting at its default in place of the file's value would be
         // written back over the administrator's settings.
         failedCall},
        {"VEKONFSIDMapSet",
         [] {
             NFSIDMap *map = VEKONFSIDMapGet();
             free(map->domain);
             map->domain = strdup("new.example.com");
             VLIBCSzHashSetValue(&map->staticMap, "carol@EXAMPLE.COM", "alice");
             int r = armed([&] { return VEKONFSIDMapSet(kIdmapd, map); });
             VEKONFSIDMapFree(map);
             return Outcome{r, ""};
         },
         failedCall},
        {"VEKONFSIDMapFree",
         [] {
             NFSIDMap *map = VEKONFSIDMapGet();
             return Outcome{armed([&] { VEKONFSIDMapFree(map); return 0; }), ""};
         },
         failedCall},
        {"VEKONFSStaticMapGet",
         [] {
             VSZHASH *hash = VLIBCSzHashAlloc(1);
             int r = armed([&] { return VEKONFSStaticMapGet(&hash, nullptr); });
             Outcome o{r, entries(hash)};
             VLIBCSzHashFree(hash);
             return o;
         },
         failedCall},
        {"VEKONFSStaticMapSearch",
         [] {
             VSZHASH *hash = hashOf({{"nfs/alice@X", "alice"}, {"#old", "bob"}, {"bob@X", "bob"}, {"c@X", "root"}}, 8);
             int r = armed([&] { return VEKONFSStaticMapSearch(hash, "alice"); });
             Outcome o{r, entries(hash)};
             VLIBCSzHashFree(hash);
             return o;
         },
         failedCall},
        {"VEKONFSStaticMapAppend",
         [] {
             VSZHASH *hash = hashOf({{"bob@X", "bob"}}, 1);
             std::vector<std::pair<std::string, std::string>> more;
             for (int i = 0; i < 12; ++i)
                 more.push_back({"user" + std::to_string(i) + "@EXAMPLE.COM", i % 2 ? "alice" : "bob"});
             VSZHASH *add = hashOf(more, 16);
             int r = armed([&] { return VEKONFSStaticMapAppend(&hash, add); });
             Outcome o{r, r == 0 ? entries(hash) : ""};
             VLIBCSzHashFree(hash);
             VLIBCSzHashFree(add);
             return o;
         },
         failedCall},
        {"VEKONFSStaticMapRemove",
         [] {
             VSZHASH *hash = hashOf({{"a@X", "alice"}, {"b@X", "bob"}, {"c@X", "root"}}, 8);
             VSZLIST *list = VLIBCSzListAlloc(4);
             VLIBCSzListPush(&list, "b@X");
             VLIBCSzListPush(&list, "zz@X");
             int r = armed([&] { return VEKONFSStaticMapRemove(hash, list); });
             Outcome o{r, entries(hash)};
             VLIBCSzHashFree(hash);
             VLIBCSzListFree(list);
             return o;
         },
         failedCall},
        // ---- Service settings and kernel switches ----
        {"VEKONFSConfGet",
         [] {
             NFSConf conf;
             memset(&conf, 0x5a, sizeof conf);
             conf.kerberosPrincipal[sizeof conf.kerberosPrincipal - 1] = '\0';
             int r = armed([&] { return VEKONFSConfGet(&conf); });
             return Outcome{r, confText(conf)};
         },
         failedCall, {},
         // Succeeding, the call has read every key as the reference did: a key
         // that cannot be read fails it, it never takes its default.
         [](const Outcome &o, const Outcome &reference) {
             if (o.result != 0)
                 return false;
             NFSConf got, want;
             char gotPrincipal[600], wantPrincipal[600];
             if (sscanf(o.detail.c_str(), "%d %d [%599[^]]] %d %d %d %d %d", &got.udpReadSize, &got.udpWriteSize,
                        gotPrincipal, &got.nfsv4Enable, &got.unixPriEnable, &got.statdPort, &got.nlmPort,
                        &got.customPortEnable) != 8 ||
                 sscanf(reference.detail.c_str(), "%d %d [%599[^]]] %d %d %d %d %d", &want.udpReadSize,
                        &want.udpWriteSize, wantPrincipal, &want.nfsv4Enable, &want.unixPriEnable, &want.statdPort,
                        &want.nlmPort, &want.customPortEnable) != 8)
                 return false;
             return got.udpReadSize == want.udpReadSize && got.udpWriteSize == want.udpWriteSize &&
                    strcmp(gotPrincipal, wantPrincipal) == 0 && got.nfsv4Enable == want.nfsv4Enable &&
                    got.unixPriEnable == want.unixPriEnable && got.statdPort == want.statdPort &&
                    got.nlmPort == want.nlmPort && got.customPortEnable == want.customPortEnable;
         }},
        {"VEKONFSConfSet",
         [] {
             const NFSConf conf = newConf();
             return Outcome{armed([&] { return VEKONFSConfSet(&conf); }), ""};
         },
         failedCall,
         {[] { VLIBCFileSetKeyValue(kServiceConf, "udp_write_size", "4096", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "udp_read_size", "32768", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "statd_port", "5000", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "nlm_port", "5001", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "nfsv4_enable", "no", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "nfs_unix_pri_enable", "1", 0); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "nfs_custom_port_enable", "no", 0); }}},
        {"VEKONFSUDPPrefSizeSet", [] { return Outcome{armed([] { return VEKONFSUDPPrefSizeSet(8192, 32768); }), ""}; },
         failedCall},
        {"VEKONFSUNIXPriEnableSet", [] { return Outcome{armed([] { return VEKONFSUNIXPriEnableSet(1); }), ""}; },
         failedCall},
        // ---- Kerberos ----
        {"VEKONFSSupportKerberos", [] { return Outcome{armed([] { return VEKONFSSupportKerberos(); }), ""}; },
         // Every problem of the support test is the answer "not supported".
         [](const Outcome &o) { return o.result == 0; }},
        {"VEKONFSKeytabValidate", [] { return Outcome{armed([] { return VEKONFSKeytabValidate(kSourceKeytab); }), ""}; },
         failedCall},
        {"VEKONFSKeytabInfoGet",
         [] {
             NFSKeytabEntry *head = nullptr;
             int r = armed([&] { return VEKONFSKeytabInfoGet(kSourceKeytab, &head); });
             // A failed listing may leave the keys read so far; they are the caller's to free.
             Outcome o{r, r == 0 ? keys(head) : ""};
             VEKONFSKeytabInfoFree(head);
             return o;
         },
         failedCall},
        {"VEKONFSKeytabInfoFree",
         [] {
             NFSKeytabEntry *head = nullptr;
             VEKONFSKeytabInfoGet(kSourceKeytab, &head);
             return Outcome{armed([&] { VEKONFSKeytabInfoFree(head); return 0; }), ""};
         },
         failedCall},
        {"VEKONFSKeytabPrincipalGet",
         [] {
             char buffer[NFS_PRINCIPAL_SIZE];
             memset(buffer, 'Z', sizeof buffer);
             int r = armed([&] { return VEKONFSKeytabPrincipalGet(kSourceKeytab, buffer, sizeof buffer); });
             const bool touched = std::any_of(buffer, buffer + sizeof buffer, [](char c) { return c != 'Z'; });
             return Outcome{r, touched ? std::string(buffer, strnlen(buffer, sizeof buffer)) : "untouched"};
         },
         failedLookup},
        {"VEKONFSKeytabImport", [] { return Outcome{armed([] { return VEKONFSKeytabImport(kSourceKeytab); }), ""}; },
         // A listing that could not be made is an unusable keytab (-2).
         [](const Outcome &o) { return o.result == -1 || o.result == -2; },
         {[] { vtest::writeFile(kKeytab, vtest::readFile(kSourceKeytab), 0700); },
          [] { VLIBCFileSetKeyValue(kServiceConf, "kerberos_principal", "nfs/filer.example.com@EXAMPLE.COM", 0); },
          [] { VLIBCFileSetSectionValue(kKrb5Conf, "libdefaults", "default_realm", "EXAMPLE.COM"); }}},
        {"VEKONFSCreateKrb5Conf", [] { return Outcome{armed([] { return VEKONFSCreateKrb5Conf("NEW.ORG"); }), ""}; },
         failedCall},
        {"VEKONFSKeytabRemove", [] { return Outcome{armed([] { return VEKONFSKeytabRemove(); }), ""}; }, failedCall,
         {[] { unlink(kKeytab); }, [] { VLIBCFileRemoveKey(kServiceConf, "kerberos_principal"); }}},
    };
    return all;
}

// Puts the files back with the export tables dated an hour ahead, so that no
// read keeps a snapshot of them: every read is a pass, and memory a snapshot
// keeps on purpose from one call to the next is not taken for a leak (reads
// from a snapshot have their own test, rules_read_snapshot).
void restoreAsPasses(const Files &files)
{
    restore(files);
    timespec ahead[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
    for (const char *table : {kExports, kVeko, kMap})
        utimensat(AT_FDCWD, table, ahead, 0);
}

class AllocationFailures : public vtest::SandboxTest,
                           public ::testing::WithParamInterface<size_t> {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        furnish();
        // The time zone that syslog's time stamps load once per process.
        time_t now = time(nullptr);
        struct tm parts;
        localtime_r(&now, &parts);
        // The GUID check of the map lookups by path.
        vtest::writeFile("/usr/veko/etc/share_right.map", "[usb]\nguid=GUID-USB\n[b]\nguid=GUID-B\n");
    }
    void TearDown() override
    {
        vtest::stopAllocFaults();
        SandboxTest::TearDown();
    }
    void drainLog() { log()->take(); }
};

TEST_P(AllocationFailures, EveryAllocationMayFail)
{
    const Scenario &s = scenarios()[GetParam()];
    SCOPED_TRACE(s.name);
    if (s.setUp)
        s.setUp();
    const Files before = snapshot();
    restoreAsPasses(before);

    // The first runs warm what the C library and the loader make once per
    // process (locale, the loader's tables of loaded objects); the next one
    // is the reference.
    g_failAt = 0;
    for (int warm = 0; warm < 2; ++warm) {
        s.run();
        restoreAsPasses(before);
    }
    const Outcome reference = s.run();
    const long counted = vtest::allocationsCounted();
    ASSERT_EQ(leaks(), "") << "the unfaulted call";
    const Files after = snapshot();
    drainLog();

    std::vector<Files> allowed = {before};
    restoreAsPasses(before);
    for (const auto &step : s.steps) {
        step();
        allowed.push_back(snapshot());
    }
    if (!s.steps.empty()) {
        EXPECT_EQ(difference(after, allowed.back()), "") << "the steps do not add up to the call";
    }
    restoreAsPasses(before);

    int points = 0;
    for (int n = 1;; ++n) {
        ASSERT_LE(n, counted + 50) << "the call never ran without a failure";
        const std::string report = inChild(
            [&] {
                g_failAt = n;
                const Outcome o = s.run();
                // The loader keeps the text of its last error until dlerror is
                // asked again; that is its own, not a leak.
                dlerror();
                std::string problems = leaks();
                const Files now = snapshot();
                const bool complete = o == reference;
                if (!g_failed) {
                    if (!complete)
                        problems += "without a failure the outcome is " + show(o) + "; ";
                    if (std::string d = difference(after, now); !d.empty())
                        problems += "without a failure: " + d;
                    return "done " + problems;
                }
                if (s.failed(o) && !complete) {
                    if (std::none_of(allowed.begin(), allowed.end(), [&](const Files &f) { return f == now; }))
                        problems += "the files are in no state a failure may leave: " + difference(before, now);
                } else if (complete || (s.degraded && s.degraded(o, reference))) {
                    if (std::string d = difference(after, now); !d.empty())
                        problems += "succeeded, but " + d;
                } else {
                    problems += "outcome " + show(o) + " instead of a failure or " + show(reference) + "; ";
                }
                return problems;
            },
            [this] { drainLog(); });
        restoreAsPasses(before);
        if (report.rfind("done ", 0) == 0) {
            EXPECT_EQ(report, "done ") << "allocation " << n;
            break;
        }
        ++points;
        EXPECT_EQ(report, "") << "allocation " << n << " of " << counted;
    }
    RecordProperty("injection_points", points);
    printf("[ figures  ] %s: %d allocations, each failed once, outcome %s\n", s.name, points, show(reference).c_str());
}

INSTANTIATE_TEST_SUITE_P(Reliability, AllocationFailures, ::testing::Range<size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return std::string(scenarios()[info.param].name);
                         });

} // namespace
