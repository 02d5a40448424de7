#include "tables.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vekocore.h"

namespace bench {

namespace {

/* Client settings that recur over the table, as a real appliance's do. */
struct Pattern {
    int writable, squash, sync, insecure, crossmnt, sys, krb5, krb5i, krb5p;
};
constexpr Pattern kPatterns[] = {
    {1, NFS_SQUASH_NONE, 1, 0, 0, 1, 0, 0, 0},
    {1, NFS_SQUASH_ROOT_1024, 1, 0, 0, 1, 0, 0, 0},
    {0, NFS_SQUASH_ALL_1025, 0, 1, 0, 0, 1, 0, 1},
    {1, NFS_SQUASH_NONE, 0, 0, 1, 1, 0, 1, 0},
    {1, NFS_SQUASH_ALL_1024, 1, 0, 0, 1, 1, 1, 1},
};
constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

std::string format(const char *fmt, int a, int b = 0)
{
    char buf[128];
    snprintf(buf, sizeof buf, fmt, a, b);
    return buf;
}

/* The path as the writer escapes it. */
void appendEscaped(std::string &out, const std::string &path)
{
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
    static const struct {
        int flag;
        int anonUid;
    } kSquash[] = {{0, 1025}, {EXP_ROOT_SQUASH, 1024}, {EXP_ROOT_SQUASH, 1025}, {EXP_ALL_SQUASH, 1024},
                   {EXP_ALL_SQUASH, 1025}};
    out += '\t';
    out += c.host;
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
    const int wanted[] = {c.secSys, c.secKrb5, c.secKrb5i, c.secKrb5p};
    const char *names[] = {"sys", "krb5", "krb5i", "krb5p"};
    for (int k = 0; k < 4; ++k)
        if (wanted[k])
            sec += (sec.empty() ? "sec=" : ":") + std::string(names[k]);
    if (!sec.empty())
        out += sec + ",";
    out += format("anonuid=%d,anongid=%d)", kSquash[c.squash].anonUid, 100);
}

NFSClientRuleExt *extNode(const Client &c)
{
    auto *node = static_cast<NFSClientRuleExt *>(calloc(1, sizeof(NFSClientRuleExt)));
    if (!node)
        abort();
    snprintf(node->client, sizeof node->client, "%s", c.host.c_str());
    node->writable = c.writable;
    node->squash = c.squash;
    node->sync = c.sync;
    node->insecure = c.insecure;
    node->crossmnt = c.crossmnt;
    node->secSys = c.secSys;
    node->secKrb5 = c.secKrb5;
    node->secKrb5i = c.secKrb5i;
    node->secKrb5p = c.secKrb5p;
    return node;
}

} // namespace

std::string shareName(int i)
{
    /* Every 50th share has a blank in its name, which the table escapes. */
    return format(i % 50 == 0 ? "Team Share %06d" : "share%06d", i);
}

std::string sharePath(int i) { return "/volume1/" + shareName(i); }

bool shareReadOnly(int i) { return i % 10 == 3; }

std::vector<Client> shareClients(int i)
{
    std::vector<Client> clients;
    const int count = 1 + i % 4;
    for (int k = 0; k < count; ++k) {
        const Pattern &p = kPatterns[(i + k) % kPatternCount];
        Client c;
        switch (k) {
        case 0:
            c.host = format("10.%d.%d.0/24", (i >> 8) & 255, i & 255);
            break;
        case 1:
            c.host = format("192.168.%d.%d", (i >> 8) & 255, i & 255);
            break;
        case 2:
            c.host = format("client%d.example.com", i);
            break;
        default:
            c.host = "*.lab.example.com";
            break;
        }
        c.writable = p.writable;
        c.squash = p.squash;
        c.sync = p.sync;
        c.insecure = p.insecure;
        c.crossmnt = p.crossmnt;
        c.secSys = p.sys;
        c.secKrb5 = p.krb5;
        c.secKrb5i = p.krb5i;
        c.secKrb5p = p.krb5p;
        clients.push_back(c);
    }
    return clients;
}

int middleShare(int n)
{
    int i = n / 2;
    while (i % 50 == 0 && i + 1 < n)
        ++i;
    return i;
}

std::string entryText(int i, bool forceReadOnly)
{
    std::string out = "\n";
    appendEscaped(out, sharePath(i));
    const bool readOnly = forceReadOnly && shareReadOnly(i);
    for (const Client &c : shareClients(i))
        appendClient(out, c, readOnly);
    return out;
}

std::string tableText(int n, bool forceReadOnly)
{
    std::string out;
    out.reserve(static_cast<size_t>(n) * 260);
    for (int i = 0; i < n; ++i)
        out += entryText(i, forceReadOnly);
    return out;
}

std::string sharesConf(int n)
{
    std::string out;
    out.reserve(static_cast<size_t>(n) * 64);
    for (int i = 0; i < n; ++i) {
        out += "[" + shareName(i) + "]\npath=" + sharePath(i) + "\nreadonly=";
        out += shareReadOnly(i) ? "yes\n\n" : "no\n\n";
    }
    return out;
}

NFSRuleExt *makeRuleExt(int i, bool variant)
{
    auto *rule = static_cast<NFSRuleExt *>(calloc(1, sizeof(NFSRuleExt)));
    if (!rule)
        abort();
    snprintf(rule->path, sizeof rule->path, "%s", sharePath(i).c_str());
    NFSClientRuleExt **tail = &rule->clients;
    for (Client c : shareClients(i)) {
        if (tail == &rule->clients && variant)
            c.writable = !c.writable;
        *tail = extNode(c);
        tail = &(*tail)->next;
    }
    return rule;
}

NFSRule *makeRule(int i, bool variant)
{
    NFSRuleExt *ext = makeRuleExt(i, variant);
    NFSRule *rule = nullptr;
    if (VEKONFSMapExtRuleToRule(ext, &rule) != 0)
        abort();
    VEKONFSRuleExtFree(ext);
    return rule;
}

std::string userName(int i) { return format("user%d", i); }

std::string passwdLines(int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += userName(i) + format(":x:%d:100::/home/u%d:/usr/sbin/nologin\n", 20000 + i, i);
    return out;
}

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
        if (VLIBCSzHashSetValue(&map->staticMap, key.c_str(), userName(k % users).c_str()) < 0)
            abort();
    }
    return map;
}

void writeFile(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "we");
    if (!f || fwrite(content.data(), 1, content.size(), f) != content.size() || fclose(f) != 0) {
        fprintf(stderr, "bench: cannot write %s\n", path.c_str());
        abort();
    }
}

std::string readFile(const std::string &path)
{
    std::string out;
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    fclose(f);
    return out;
}

} // namespace bench
