/*
 * Rules written to an export table and read back. Each input is one to
 * three extended rules (path, target and clients from the input), written
 * in turn with VEKONFSRuleExtSet to a table under /tmp or to the GUID-keyed
 * /etc/exports_map; the table is new, or starts with text from the input,
 * whose entries the rewrites must carry over as they read before. A rule the library must refuse (bad
 * client text, path or target) gives -1 with ERR_PARAM_INVALID and leaves
 * the table as it was; every other write succeeds. Afterwards every path of
 * the table reads back with VEKONFSRuleExtGet as a model of the table says:
 * the clients of each write in order, carried over later rewrites, with the
 * field resets the library documents.
 *
 * The parser is loaded from /lib/libexportent.so: run this inside the
 * appliance sandbox.
 */
#include <arpa/inet.h>
#include <ctype.h>
#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_util.h"
#include "nfs_internal_lib.h"
#include "record_text.h"
#include "rule_records.h"
#include "vekocore.h"
#include "vekonfs.h"

namespace {

/* The GUID-keyed table, whose targets need not be share paths (its name
   as the header documents it). */
constexpr char kMapTable[] = "/etc/exports_map";

/* Keys a little longer than the parser reads back (its path field holds
   1027 bytes); the library takes paths and keys of up to 1024 bytes, whose
   escaped word is at most 3072 bytes, and client words of up to 511 bytes,
   as the server's tools read them. The model keeps its own numbers, from
   those tools, and holds the library to them. */
constexpr size_t kMaxKey = EXPORTENT_PATH_SIZE + 3;
constexpr size_t kMaxPath = 1024;
constexpr size_t kMaxPathWord = 3072;
constexpr size_t kMaxClientWord = 511;
static_assert(kMaxPath == vekonfs::kMaxPathLength && kMaxPathWord == vekonfs::kMaxPathWord &&
                  kMaxClientWord == vekonfs::kMaxClientWord,
              "the library's limits differ from those the server's tools read");
static_assert(std::string_view(kMapTable) == vekonfs::kMapTable, "the library keeps the map table elsewhere");

struct Row {
    std::string path;
    NFSClientRuleExt client;  /* as it must read back */
    NFSClientRuleExt carried; /* as it must read back once the table is rewritten */
    std::string record;       /* a table's own entry: its whole parser record, once rewritten */
};

bool startsWithVolume(const std::string &text) { return text.compare(0, 7, "/volume") == 0; }

/* A path or key as the writer compares and writes it: without doubled or trailing slashes. */
std::string normalised(const std::string &path)
{
    std::string out;
    for (char c : path)
        if (!(c == '/' && !out.empty() && out.back() == '/'))
            out += c;
    if (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out;
}

bool hasDotComponent(const std::string &path)
{
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "." || part == "..")
            return true;
        if (slash == std::string::npos)
            return false;
        start = slash + 1;
    }
}

/* Client texts that could end the client entry or the line, or read as default options. */
bool badClient(const char *client)
{
    if (!*client || *client == '-')
        return true;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(client); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || strchr(" ()#\"\\", *p))
            return true;
    return false;
}

/* What a written client reads back as. */
NFSClientRuleExt readBack(const NFSClientRuleExt &c)
{
    NFSClientRuleExt r = {};
    memcpy(r.client, c.client, sizeof r.client);
    r.writable = c.writable == 0 ? 0 : 1;
    r.squash = c.squash; /* a mode outside the five is refused */
    r.sync = c.sync == 0 ? 0 : 1;
    r.insecure = c.insecure == 1;
    r.crossmnt = c.crossmnt == 1;
    /* Any non-zero flavour field selects its flavour. */
    r.secSys = c.secSys != 0;
    r.secKrb5 = c.secKrb5 != 0;
    r.secKrb5i = c.secKrb5i != 0;
    r.secKrb5p = c.secKrb5p != 0;
    /* An entry without a flavour is exported with the parser's default, sys. */
    if (!r.secSys && !r.secKrb5 && !r.secKrb5i && !r.secKrb5p)
        r.secSys = 1;
    return r;
}

std::string describe(const NFSClientRuleExt &c)
{
    return "\"" + fuzz::show(c.client) + "\" w" + std::to_string(c.writable) + " sq" + std::to_string(c.squash) +
           " sync" + std::to_string(c.sync) + " insec" + std::to_string(c.insecure) + " cross" +
           std::to_string(c.crossmnt) + " sys" + std::to_string(c.secSys) + " k5" + std::to_string(c.secKrb5) +
           " k5i" + std::to_string(c.secKrb5i) + " k5p" + std::to_string(c.secKrb5p);
}

int flag(fuzz::Input &in) { return static_cast<int8_t>(in.byte()); }

/* The rule of one write and its target, from the input. */
struct Write {
    std::string target;
    vekonfs::RuleExtPtr rule;
};

Write nextWrite(fuzz::Input &in)
{
    Write w;
    const uint8_t kind = in.byte();
    std::string path = in.text('\x01', NFS_PATH_SIZE - 1);
    if (kind & 0x10)
        path = ("/volume1/" + path).substr(0, NFS_PATH_SIZE - 1);
    switch (kind & 3) {
    case 2:
        w.target = in.text('\x01', kMaxKey);
        break;
    case 3: /* the path in other letter case */
        w.target = path;
        for (char &c : w.target)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
        break;
    default:
        w.target = path;
    }
    const int count = in.byte() % 5;
    std::vector<vtest::Client> clients;
    for (int i = 0; i < count; ++i) {
        vtest::Client c;
        c.client = in.text('\x01', NFS_CLIENT_SIZE - 1);
        c.writable = flag(in);
        c.squash = flag(in);
        c.sync = flag(in);
        c.insecure = flag(in);
        c.crossmnt = flag(in);
        c.krb5 = flag(in);
        c.krb5i = flag(in);
        c.krb5p = flag(in);
        c.sys = flag(in);
        clients.push_back(c);
    }
    w.rule = vtest::makeRuleExt(path, clients);
    return w;
}

/* The length of a written path: each byte the writer escapes takes four. */
/*
 * The length of a path's word as the writer prints it; false when exportfs
 * would not read it back. exportfs reads 1,025 bytes and decodes an escape
 * once its four bytes are in, and any four bytes that read as one: after a
 * backslash, the third of three escape digits is written as an escape too,
 * and a byte whose escape does not fit goes in double quotes, but for a
 * quote, a line feed and such a digit.
 */
bool pathWord(const std::string &path, size_t *length)
{
    const auto octal = [&](size_t i, char high) { return i < path.size() && path[i] >= '0' && path[i] <= high; };
    size_t n = 0, forced = std::string::npos;
    bool quoted = false, fits = true;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\' && octal(i + 1, '3') && octal(i + 2, '7') && octal(i + 3, '7'))
            forced = i + 3;
        if (!(iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\') && i != forced) {
            ++n;
        } else if (i + 4 <= 1025) {
            n += 4;
        } else if (c == '"' || c == '\n' || i == forced) {
            fits = false;
            n += 4;
        } else {
            n += quoted ? 1 : 2;
            quoted = true;
        }
    }
    *length = n + (quoted ? 1 : 0);
    return fits;
}

/* Two clients of a rule that exportfs takes as one: equal ignoring case, or one numeric address. */
bool sameClient(const char *a, const char *b)
{
    if (strcasecmp(a, b) == 0)
        return true;
    unsigned char x[16] = {}, y[16] = {};
    in_addr v4;
    if (inet_aton(a, &v4)) {
        memcpy(x, &v4, sizeof v4);
        return inet_aton(b, &v4) && memcmp(x, &v4, sizeof v4) == 0;
    }
    return inet_pton(AF_INET6, a, x) == 1 && !inet_aton(b, &v4) && inet_pton(AF_INET6, b, y) == 1 &&
           memcmp(x, y, sizeof x) == 0;
}

/* The length of a new client's word, "host(options)", as the writer prints it. */
size_t clientWordLength(const NFSClientRuleExt &c)
{
    static const char *const squashWords[] = {"no_root_squash,", "root_squash,", "root_squash,", "all_squash,",
                                              "all_squash,"};
    static const int anonUids[] = {1025, 1024, 1025, 1024, 1025};
    const bool known = c.squash >= 0 && c.squash <= 4;
    std::string text = std::string(c.client) + "(" + (c.writable == 0 ? "ro," : "rw,") +
                       (c.sync == 0 ? "async," : "sync,") + "no_wdelay," + (c.crossmnt == 1 ? "crossmnt," : "") +
                       (c.insecure == 1 ? "insecure," : "") + (known ? squashWords[c.squash] : "no_root_squash,") +
                       "insecure_locks,";
    std::string sec;
    const std::pair<int, const char *> flavours[] = {
        {c.secSys, "sys"}, {c.secKrb5, "krb5"}, {c.secKrb5i, "krb5i"}, {c.secKrb5p, "krb5p"}};
    for (const auto &[on, name] : flavours)
        if (on != 0)
            sec += (sec.empty() ? "sec=" : ":") + std::string(name);
    if (!sec.empty())
        text += sec + ",";
    text += "anonuid=" + std::to_string(known ? anonUids[c.squash] : 0) + ",anongid=" + (known ? "100" : "0") + ")";
    return text.size();
}

/* Whether the library must refuse the write. */
bool mustRefuse(const std::string &table, const Write &w)
{
    const bool volumeTarget = startsWithVolume(w.target);
    if (w.target.empty() || (!volumeTarget && table != kMapTable) || hasDotComponent(w.target))
        return true;
    if (!w.rule->clients) /* removes only */
        return false;
    if (volumeTarget && (!startsWithVolume(w.rule->path) || hasDotComponent(w.rule->path)))
        return true;
    for (const NFSClientRuleExt *c = w.rule->clients; c; c = c->next) {
        if (badClient(c->client) || c->squash < NFS_SQUASH_NONE || c->squash > NFS_SQUASH_ALL_1025 ||
            clientWordLength(*c) > kMaxClientWord)
            return true;
        for (const NFSClientRuleExt *later = c->next; later; later = later->next)
            if (sameClient(c->client, later->client))
                return true;
    }
    const std::string written = volumeTarget ? std::string(w.rule->path) : w.target;
    size_t length;
    return written.size() > kMaxPath || !pathWord(written, &length) || length > kMaxPathWord;
}

std::string writes; /* what the input did, for messages */

/* The parser, held open for the whole run, and its operations. */
void *parser;
NFSSetExportEntFunc set;
NFSGetExportEntFunc get;
NFSEndExportEntFunc end;

/* The bits an entry may set differently for each security flavour. */
constexpr int kFlavourBits = EXP_RO | EXP_ROOT_SQUASH | EXP_ALL_SQUASH | EXP_INSECURE;

/* A record's client as the library reads it, with `bits` in place of the entry's own flavour bits. */
NFSClientRuleExt clientOf(const exportent *r, int bits)
{
    const int flags = (r->flags & ~kFlavourBits) | bits;
    NFSClientRuleExt c = {};
    snprintf(c.client, sizeof c.client, "%s", r->hostname);
    c.writable = !(flags & EXP_RO);
    const bool anon1024 = r->anonUid == 1024;
    c.squash = (flags & EXP_ALL_SQUASH)    ? (anon1024 ? NFS_SQUASH_ALL_1024 : NFS_SQUASH_ALL_1025)
               : (flags & EXP_ROOT_SQUASH) ? (anon1024 ? NFS_SQUASH_ROOT_1024 : NFS_SQUASH_ROOT_1025)
                                           : NFS_SQUASH_NONE;
    c.sync = !(flags & EXP_ASYNC);
    c.insecure = (flags & EXP_INSECURE) != 0;
    c.crossmnt = (flags & EXP_CROSSMNT) != 0;
    for (const exportent_secinfo &sec : r->secinfo) {
        if (!sec.flav)
            break;
        switch (sec.flav->number) {
        case 1: c.secSys = 1; break;
        case 390003: c.secKrb5 = 1; break;
        case 390004: c.secKrb5i = 1; break;
        case 390005: c.secKrb5p = 1; break;
        }
    }
    return c;
}

/* The entry's own flavour bits once the record is written out and read
   again: the writer keeps them (naming again, for each bit, a flavour that
   shares it) or refuses the rewrite. */
int carriedBits(const exportent *r) { return r->flags & kFlavourBits; }

/* The rows of the records of a table, as the parser reads them, for the
   paths that the reader may be asked for; their paths in `keys`. */
void recordRows(const std::string &table, std::vector<Row> *rows, std::vector<std::string> *keys)
{
    set(table.c_str(), "r");
    while (const exportent *r = get(0, 1)) {
        if (table != kMapTable && !startsWithVolume(r->path))
            continue; /* carried over, but not for this reader */
        /* Written out again, the record keeps every field; only the bits
           that the flavours may hold apart can change. */
        exportent carried = *r;
        carried.flags = (r->flags & ~kFlavourBits) | carriedBits(r);
        for (exportent_secinfo &sec : carried.secinfo)
            if (sec.flav)
                sec.flavFlags = (carried.flags & ~kFlavourBits) | (sec.flavFlags & kFlavourBits);
        rows->push_back(Row{r->path, clientOf(r, r->flags & kFlavourBits), clientOf(r, carriedBits(r)),
                            fuzz::describe(&carried)});
        if (std::find(keys->begin(), keys->end(), r->path) == keys->end())
            keys->push_back(r->path);
    }
    end();
}

void checkReadBack(const std::string &table, const std::string &key, const std::vector<Row> &model)
{
    std::vector<NFSClientRuleExt> expected;
    for (const Row &row : model)
        if (row.path == key)
            expected.push_back(row.client);
    NFSRuleExt *rule = nullptr;
    const int found = VEKONFSRuleExtGet(table.c_str(), key.c_str(), &rule);
    const std::string what = "reading \"" + fuzz::show(key) + "\" after" + writes + "\n  table \"" +
                             fuzz::show(fuzz::readFile(table)) + "\"";
    if (expected.empty()) {
        FUZZ_CHECK(found == 0 && rule == nullptr, "found " + std::to_string(found) + " where none is: " + what);
        return;
    }
    FUZZ_CHECK(found == 1 && rule != nullptr, "result " + std::to_string(found) + ": " + what);
    FUZZ_CHECK(strncmp(rule->path, key.c_str(), NFS_PATH_SIZE - 1) == 0 && strlen(rule->path) <= NFS_PATH_SIZE - 1,
               what);
    size_t i = 0;
    for (const NFSClientRuleExt *c = rule->clients; c; c = c->next, ++i) {
        FUZZ_CHECK(i < expected.size(), "extra client " + describe(*c) + ": " + what);
        NFSClientRuleExt got = *c;
        got.next = nullptr;
        FUZZ_CHECK(memcmp(&got, &expected[i], sizeof got) == 0,
                   "client " + describe(got) + " instead of " + describe(expected[i]) + ": " + what);
    }
    FUZZ_CHECK(i == expected.size(), std::to_string(i) + " of " + std::to_string(expected.size()) + " clients: " + what);
    VEKONFSRuleExtFree(rule);
}

/* The records of the table's own entries, field by field, after the rewrites. */
void checkRecords(const std::string &table, const std::vector<Row> &model)
{
    std::map<std::string, std::vector<const Row *>> byPath;
    for (const Row &row : model)
        byPath[row.path].push_back(&row);
    std::map<std::string, size_t> seen;
    set(table.c_str(), "r");
    while (const exportent *r = get(0, 1)) {
        auto rows = byPath.find(r->path);
        if (rows == byPath.end())
            continue;
        const size_t i = seen[r->path]++;
        FUZZ_CHECK(i < rows->second.size(), "more records than the reader gave for \"" + fuzz::show(r->path) + "\"");
        const std::string &expected = rows->second[i]->record;
        if (!expected.empty())
            FUZZ_CHECK(fuzz::describe(r) == expected, "copied record " + fuzz::describe(r) + "\n  instead of " +
                                                          expected + "\n  after" + writes + "\n  table \"" +
                                                          fuzz::show(fuzz::readFile(table)) + "\"");
    }
    end();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    /* Held open for the whole run, so that the library's dlclose after each
       pass never unloads it: its coverage counters must stay in place. */
    parser = dlopen("/lib/libexportent.so", RTLD_LAZY | RTLD_NODELETE);
    if (!parser) {
        fprintf(stderr, "rule_roundtrip_fuzzer: %s (run it in the appliance sandbox)\n", dlerror());
        exit(1);
    }
    set = reinterpret_cast<NFSSetExportEntFunc>(dlsym(parser, "setexportent"));
    get = reinterpret_cast<NFSGetExportEntFunc>(dlsym(parser, "getexportent"));
    end = reinterpret_cast<NFSEndExportEntFunc>(dlsym(parser, "endexportent"));
    FUZZ_CHECK(set && get && end);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string tmpTable = [] {
        char dir[] = "/tmp/rt.XXXXXX";
        if (!mkdtemp(dir))
            fuzz::fail("mkdtemp");
        return std::string(dir) + "/exports";
    }();

    fuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    const std::string table = setup & 1 ? kMapTable : tmpTable;
    const int count = 1 + (setup >> 1 & 3) % 3;
    unlink(table.c_str());
    writes.clear();

    std::vector<Row> model;
    std::vector<std::string> keys;
    const bool initial = setup & 8;
    if (initial) {
        const std::string text = in.text('\x02', 4096);
        fuzz::writeFile(table, reinterpret_cast<const uint8_t *>(text.data()), text.size());
        writes = "\n  table \"" + fuzz::show(text) + "\"";
        recordRows(table, &model, &keys);
        /* The reader maps the records as the model does. */
        for (const std::string &key : keys)
            checkReadBack(table, key, model);
    }
    bool wrote = false;
    for (int n = 0; n < count; ++n) {
        Write w = nextWrite(in);
        const bool refuse = mustRefuse(table, w);
        const std::string before = fuzz::readFile(table);
        writes += "\n  write \"" + fuzz::show(w.target) + "\" path \"" + fuzz::show(w.rule->path) + "\"";
        for (const NFSClientRuleExt *c = w.rule->clients; c; c = c->next)
            writes += "\n    " + describe(*c);

        VLIBCErrSetEx(0, "", 0);
        const int result = VEKONFSRuleExtSet(table.c_str(), w.target.c_str(), w.rule.get());
        if (refuse) {
            FUZZ_CHECK(result == -1 && VLIBCErrGet() == ERR_PARAM_INVALID,
                       "not refused (" + std::to_string(result) + "):" + writes);
            FUZZ_CHECK(fuzz::readFile(table) == before, "a refused write changed the table:" + writes);
            continue;
        }
        /* A table of the input may hold entries that cannot be written
           so that they read back: the rewrite is refused, the table kept. */
        if (result == -1 && initial && VLIBCErrGet() != ERR_PARAM_INVALID) {
            FUZZ_CHECK(fuzz::readFile(table) == before, "a refused rewrite changed the table:" + writes);
            break;
        }
        FUZZ_CHECK(result == 0, "write failed, error " + std::to_string(VLIBCErrGet()) + ":" + writes);
        wrote = true;

        /* The target's entries (by path, slashes aside, ignoring letter case) go; the new one ends the table. */
        std::vector<Row> kept;
        const std::string target = normalised(w.target);
        for (Row &row : model) {
            if (VLIBCUnicodeUTF8StrCaseCmp(normalised(row.path).c_str(), target.c_str()) != 0) {
                row.client = row.carried;
                kept.push_back(row);
            }
        }
        model.swap(kept);
        const std::string path = startsWithVolume(w.target) ? normalised(w.rule->path) : target;
        for (const NFSClientRuleExt *c = w.rule->clients; c; c = c->next)
            model.push_back(Row{path, readBack(*c), readBack(*c), std::string()});
        keys.push_back(path);
        keys.push_back(w.target);
    }

    for (const std::string &key : keys)
        if (table == kMapTable || startsWithVolume(key))
            checkReadBack(table, key, model);
    if (wrote)
        checkRecords(table, model);
    if (wrote && !initial && model.empty())
        FUZZ_CHECK(fuzz::readFile(table).empty(), "a table without entries is not empty:" + writes);
    return 0;
}
