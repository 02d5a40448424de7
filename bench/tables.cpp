/*
 * Generates export tables, share registries, passwd lines and ID maps from share, client and user
 * numbers alone, so that the same arguments give the same bytes in every run. The clients of a
 * share come from shareClients, on which both the table text (entryText, tableText) and the
 * library's rule records (makeRuleExt, makeRule) draw; a rule made without the variant thus
 * describes the entry that lies in the table. Nothing is kept between calls. readByPassOnly stands
 * apart: it changes the date of a file that has already been written.
 */
#include "tables.h"

#include <ctype.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "vekocore.h"

namespace bench {

namespace {

/* Client settings that recur over the table, as a real appliance's do. */
struct Pattern {
    int writable, squash, sync, insecure, crossmnt, sys, krb5, krb5i, krb5p;
};
// shareClients picks row (i + k) % 5 for client k of share i. A share has at most four clients, so
// no two of them get the same row.
constexpr Pattern kPatterns[] = {
    {1, NFS_SQUASH_NONE, 1, 0, 0, 1, 0, 0, 0},
    {1, NFS_SQUASH_ROOT_1024, 1, 0, 0, 1, 0, 0, 0},
    {0, NFS_SQUASH_ALL_1025, 0, 1, 0, 0, 1, 0, 1},
    {1, NFS_SQUASH_NONE, 0, 0, 1, 1, 0, 1, 0},
    {1, NFS_SQUASH_ALL_1024, 1, 0, 0, 1, 1, 1, 1},
};
constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

// A result holds at most 127 characters, since snprintf cuts off the rest; a longer format needs a
// larger buffer.
template <typename... Args> std::string format(const char *fmt, Args... args)
{
    char buf[128];
    snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

/* splitmix64: a fixed, well-mixed stream from a seed, the same on every machine. */
uint64_t mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

/* The client rules of the varied table: a few hundred drawn from every
   combination of access, squash mode, sync, insecure, crossmnt and flavours. */
constexpr int kVariedRules = 300;

// The same r gives the same rule on every call, so a table holds at most kVariedRules different
// ones. If (h >> 8) % 15 is 4, flavours is 5, binary 0101, and the client gets sys and krb5i.
Pattern variedRule(int r)
{
    const uint64_t h = mix(0x5eed0000ULL + static_cast<uint64_t>(r));
    /* At least one flavour: an entry without one is copied as sec=sys. */
    const int flavours = 1 + static_cast<int>((h >> 8) % 15);
    return {static_cast<int>(h & 1),
            static_cast<int>((h >> 1) % 5),
            static_cast<int>((h >> 4) & 1),
            static_cast<int>((h >> 5) & 1),
            static_cast<int>((h >> 6) & 1),
            flavours & 1,
            (flavours >> 1) & 1,
            (flavours >> 2) & 1,
            (flavours >> 3) & 1};
}

/* Client k of share i in the varied table: one of six kinds of host. */
std::string variedHost(int i, int k, uint64_t h)
{
    const int hi = (i >> 8) & 255, lo = i & 255;
    switch ((h >> 16) % 6) {
    case 0:
        return format("10.%d.%d.%d/26", hi, lo, k * 64);
    case 1:
        return format("fd%02x:%x:%x::/64", hi, lo, k);
    case 2:
        return format("172.%d.%d.%d", 16 + k, hi, lo);
    case 3:
        return format("*.dept%d-%d.example.com", i % 97, k);
    case 4:
        return format("@group%d_%d", i % 53, k);
    default:
        return format("host%d-%d.example.com", i, k);
    }
}

Client fromPattern(const std::string &host, const Pattern &p)
{
    return {host, p.writable, p.squash, p.sync, p.insecure, p.crossmnt, p.sys, p.krb5, p.krb5i, p.krb5p};
}

/* The path as the writer escapes it. */
void appendEscaped(std::string &out, const std::string &path)
{
    // The bytes are taken as unsigned because iscntrl and isspace are undefined for negative
    // values. A blank becomes \040, as in "Team\040Share\040000050".
    for (unsigned char c : path) {
        if (iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\') {
            char buf[8];
            snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

void appendClient(std::string &out, const Client &c, bool forceReadOnly)
{
    // Indexed by Client::squash, so the rows must stay in the order of the NFS_SQUASH_ values, 0
    // to 4; variedRule draws the same range with % 5.
    static const struct {
        int flag;
        int anonUid;
    } kSquash[] = {{0, 1025}, {EXP_ROOT_SQUASH, 1024}, {EXP_ROOT_SQUASH, 1025}, {EXP_ALL_SQUASH, 1024},
                   {EXP_ALL_SQUASH, 1025}};
    out += '\t';
    out += c.client;
    out += '(';
    out += (forceReadOnly || !c.writable) ? "ro," : "rw,";
    out += c.sync ? "sync,no_wdelay," : "async,no_wdelay,";
    if (c.crossmnt)
        out += "crossmnt,";
    if (c.insecure)
        out += "insecure,";
    const int flag = kSquash[c.squash].flag;
    out += flag == EXP_ALL_SQUASH ? "all_squash," : flag == EXP_ROOT_SQUASH ? "root_squash," : "no_root_squash,";
    out += "insecure_locks,";
    std::string sec;
    // The first flavour brings "sec=" and later ones a colon: krb5 and krb5p give
    // "sec=krb5:krb5p,". With no flavour the option is left out altogether.
    const int wanted[] = {c.sys, c.krb5, c.krb5i, c.krb5p};
    const char *names[] = {"sys", "krb5", "krb5i", "krb5p"};
    for (int k = 0; k < 4; ++k)
        if (wanted[k])
            sec += (sec.empty() ? "sec=" : ":") + std::string(names[k]);
    if (!sec.empty())
        out += sec + ",";
    out += format("anonuid=%d,anongid=%d)", kSquash[c.squash].anonUid, 100);
}

} // namespace

std::string shareName(int i)
{
    /* Every 50th share has a blank in its name, which the table escapes. */
    return format(i % 50 == 0 ? "Team Share %06d" : "share%06d", i);
}

std::string sharePath(int i) { return "/volume1/" + shareName(i); }

bool shareReadOnly(int i) { return i % 10 == 3; }

const char *kindName(Kind kind) { return kind == Kind::Varied ? "varied" : "uniform"; }

std::vector<Client> shareClients(int i, Kind kind)
{
    std::vector<Client> clients;
    // One to four clients, never none: ruleClients relies on there being a first one.
    const int count = 1 + i % 4;
    for (int k = 0; k < count; ++k) {
        if (kind == Kind::Varied) {
            // k needs just the two low bits, so every client of the table has a seed of its own:
            // share 5, client 2 gives 22.
            const uint64_t h = mix((static_cast<uint64_t>(i) << 2) | static_cast<uint64_t>(k));
            clients.push_back(fromPattern(variedHost(i, k, h), variedRule(static_cast<int>(h % kVariedRules))));
            continue;
        }
        std::string host;
        switch (k) {
        case 0:
            host = format("10.%d.%d.0/24", (i >> 8) & 255, i & 255);
            break;
        case 1:
            host = format("192.168.%d.%d", (i >> 8) & 255, i & 255);
            break;
        case 2:
            host = format("client%d.example.com", i);
            break;
        default:
            host = "*.lab.example.com";
            break;
        }
        clients.push_back(fromPattern(host, kPatterns[(i + k) % kPatternCount]));
    }
    return clients;
}

int middleShare(int n)
{
    // For n = 1000 this starts at 500, whose name has a blank, and moves on to 501. With n = 1
    // there is no other share to move to and 0 is returned.
    int i = n / 2;
    while (i % 50 == 0 && i + 1 < n)
        ++i;
    return i;
}

std::string entryText(int i, bool forceReadOnly, Kind kind)
{
    std::string out = "\n";
    appendEscaped(out, sharePath(i));
    // The flag asks for the form of /etc/exports, but only shares the registry marks read-only are
    // forced: share 13 gets "ro" throughout, share 14 keeps each client's own access.
    const bool readOnly = forceReadOnly && shareReadOnly(i);
    for (const Client &c : shareClients(i, kind))
        appendClient(out, c, readOnly);
    return out;
}

std::string tableText(int n, bool forceReadOnly, Kind kind)
{
    std::string out;
    // An estimate that spares reallocations while the text grows; a longer table is still built in
    // full.
    out.reserve(static_cast<size_t>(n) * 260);
    for (int i = 0; i < n; ++i)
        out += entryText(i, forceReadOnly, kind);
    return out;
}

std::string sharesConf(int n)
{
    std::string out;
    out.reserve(static_cast<size_t>(n) * 64);
    for (int i = 0; i < n; ++i) {
        // The registry takes name and path as they are, blanks included; only the export tables
        // escape them.
        out += "[" + shareName(i) + "]\npath=" + sharePath(i) + "\nreadonly=";
        out += shareReadOnly(i) ? "yes\n\n" : "no\n\n";
    }
    return out;
}

static std::vector<Client> ruleClients(int i, bool variant, Kind kind)
{
    std::vector<Client> clients = shareClients(i, kind);
    if (variant)
        clients.front().writable = !clients.front().writable;
    return clients;
}

vekonfs::RuleExtPtr makeRuleExt(int i, bool variant, Kind kind)
{
    return vtest::makeRuleExt(sharePath(i), ruleClients(i, variant, kind));
}

vekonfs::RulePtr makeRule(int i, bool variant, Kind kind)
{
    return vtest::makeRule(sharePath(i), ruleClients(i, variant, kind));
}

std::string userName(int i) { return format("user%d", i); }

std::string passwdLines(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += userName(i) + format(":x:%d:100::/home/u%d:/usr/sbin/nologin\n", 20000 + i, i);
    return out;
}

// The caller owns the record and everything in it. users must be above zero when there are
// entries, as it divides k.
NFSIDMap *makeIDMap(int entries, int users)
{
    auto *map = static_cast<NFSIDMap *>(calloc(1, sizeof(NFSIDMap)));
    if (!map)
        abort();
    map->domain = strdup("example.com");
    map->nobodyUser = strdup("guest");
    map->nobodyGroup = strdup("users");
    map->method = strdup("nsswitch");
    map->gssMethods = strdup("static,vekomap");
    map->staticMap = VLIBCSzHashAlloc(512);
    if (!map->staticMap)
        abort();
    for (int k = 0; k < entries; ++k) {
        const std::string key = format("nfs%d@EXAMPLE.COM", k);
        // The address of the pointer is passed, so the call is able to replace the hash; do not
        // hold a copy of map->staticMap across it.
        if (VLIBCSzHashSetValue(&map->staticMap, key.c_str(), userName(k % users).c_str()) < 0)
            abort();
    }
    return map;
}

void readByPassOnly(const char *path)
{
    // The access time stays as it is and only the modification time moves. Writing the file
    // afterwards dates it anew, so this call comes after the last write.
    const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 0}};
    utimensat(AT_FDCWD, path, times, 0);
}

} // namespace bench
