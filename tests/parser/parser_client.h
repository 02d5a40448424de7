// Test side of the export-entry parser: loads /lib/libexportent.so the way
// the library does, reads a whole table into plain values and describes each
// record in one line of text, so that cases can list what they expect.
#ifndef VEKONFS_TESTS_PARSER_CLIENT_H
#define VEKONFS_TESTS_PARSER_CLIENT_H

#include <dlfcn.h>
#include <errno.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox_test.h"
#include "vekonfs.h"

namespace ptest {

struct Flavour {
    std::string name;
    int number = 0;
    int flags = 0;
};

struct Record {
    std::string host;
    bool implied = false; // an export to every host that its line leaves implied
    std::string path;
    int flags = 0;
    int anonUid = 0;
    int anonGid = 0;
    int fsid = 0;
    std::optional<std::string> mountpoint;
    int fslocMethod = 0;
    std::optional<std::string> fslocData;
    std::optional<std::string> uuid;
    std::optional<std::vector<int>> squashUids;
    std::optional<std::vector<int>> squashGids;
    std::vector<Flavour> flavours;
};

struct Table {
    std::vector<Record> records;
    int endErrno = 0; // errno with the final null
    // Where the parser stopped at an entry the server's tools reject, and why.
    int rejectedLine = 0;
    std::string rejection;
};

inline Record copyRecord(const exportent &e)
{
    Record r;
    r.host = e.hostname ? e.hostname : "<null>";
    r.implied = e.reserved == EXPORTENT_EVERY_HOST_IMPLIED;
    r.path = e.path;
    r.flags = e.flags;
    r.anonUid = e.anonUid;
    r.anonGid = e.anonGid;
    r.fsid = e.fsid;
    if (e.mountpoint)
        r.mountpoint = e.mountpoint;
    r.fslocMethod = e.fslocMethod;
    if (e.fslocData)
        r.fslocData = e.fslocData;
    if (e.uuid)
        r.uuid = e.uuid;
    if (e.squashUids)
        r.squashUids = std::vector<int>(e.squashUids, e.squashUids + e.squashUidCount);
    if (e.squashGids)
        r.squashGids = std::vector<int>(e.squashGids, e.squashGids + e.squashGidCount);
    for (int i = 0; i < EXPORTENT_SECINFO_COUNT && e.secinfo[i].flav; ++i)
        r.flavours.push_back({e.secinfo[i].flav->name, e.secinfo[i].flav->number, e.secinfo[i].flavFlags});
    return r;
}

inline std::string flagWords(int flags, bool perFlavourOnly)
{
    static const struct {
        int bit;
        const char *name;
        bool perFlavour;
    } names[] = {
        {EXP_RO, "ro", true},
        {EXP_INSECURE, "insecure", true},
        {EXP_ROOT_SQUASH, "root_squash", true},
        {EXP_ALL_SQUASH, "all_squash", true},
        {EXP_ASYNC, "async", false},
        {EXP_NOHIDE, "nohide", false},
        {EXP_NO_SUBTREE_CHECK, "no_subtree_check", false},
        {EXP_INSECURE_LOCKS, "insecure_locks", false},
        {EXP_FSID, "fsid", false},
        {EXP_CROSSMNT, "crossmnt", false},
        {EXP_NOACL, "noacl", false},
        {EXP_NOREADDIRPLUS, "nordirplus", false},
        {EXP_SECURITY_LABEL, "security_label", false},
        {EXP_PNFS, "pnfs", false},
    };
    std::string out;
    // Write gathering is the default: only its absence is shown.
    int known = EXP_GATHERED_WRITES;
    for (const auto &n : names) {
        known |= n.bit;
        if ((flags & n.bit) && (n.perFlavour || !perFlavourOnly))
            out += (out.empty() ? "" : ",") + std::string(n.name);
    }
    if (!perFlavourOnly && !(flags & EXP_GATHERED_WRITES))
        out += (out.empty() ? "" : ",") + std::string("no_wdelay");
    if (!perFlavourOnly && (flags & ~known))
        out += (out.empty() ? "" : ",") + std::string("other=") + std::to_string(flags & ~known);
    return out.empty() ? "-" : out;
}

inline std::string ranges(const std::vector<int> &ids)
{
    std::string out;
    for (size_t i = 0; i + 1 < ids.size(); i += 2)
        out += (out.empty() ? "" : ",") + std::to_string(ids[i]) + "-" + std::to_string(ids[i + 1]);
    if (ids.size() % 2)
        out += "+odd";
    return out;
}

// One line: "host path flags anon=U/G [fsid=N] [uuid=..] [mp=..] [refer=..|replicas=..]
// [uids=a-b,..] [gids=..] sec=name[per-flavour flags]:..."
inline std::string describe(const Record &r)
{
    std::string out = r.host + " " + r.path + " " + flagWords(r.flags, false);
    out += " anon=" + std::to_string(r.anonUid) + "/" + std::to_string(r.anonGid);
    if (r.flags & EXP_FSID)
        out += " fsid=" + std::to_string(r.fsid);
    if (r.uuid)
        out += " uuid=" + *r.uuid;
    if (r.mountpoint)
        out += " mp=" + *r.mountpoint;
    if (r.fslocMethod == 1 || r.fslocMethod == 2)
        out += (r.fslocMethod == 1 ? " refer=" : " replicas=") + r.fslocData.value_or("<null>");
    else if (r.fslocMethod)
        out += " fsloc?" + std::to_string(r.fslocMethod);
    if (r.squashUids)
        out += " uids=" + ranges(*r.squashUids);
    if (r.squashGids)
        out += " gids=" + ranges(*r.squashGids);
    out += " sec=";
    for (size_t i = 0; i < r.flavours.size(); ++i)
        out += (i ? ":" : "") + r.flavours[i].name + "[" + flagWords(r.flavours[i].flags, true) + "]";
    return out;
}

inline std::vector<std::string> describe(const std::vector<Record> &records)
{
    std::vector<std::string> out;
    for (const Record &r : records)
        out.push_back(describe(r));
    return out;
}

// The record of a client that a line gives no options: the server's defaults.
inline std::string plain(const std::string &host, const std::string &path)
{
    return host + " " + path + " ro,root_squash,no_subtree_check anon=65534/65534 sec=sys[ro,root_squash]";
}

// The parser library with its three operations, loaded as the library loads it.
class Parser {
public:
    Parser()
    {
        handle_ = dlopen("/lib/libexportent.so", RTLD_LAZY);
        if (!handle_)
            return;
        set = reinterpret_cast<NFSSetExportEntFunc>(dlsym(handle_, "setexportent"));
        get = reinterpret_cast<NFSGetExportEntFunc>(dlsym(handle_, "getexportent"));
        end = reinterpret_cast<NFSEndExportEntFunc>(dlsym(handle_, "endexportent"));
        rejected = reinterpret_cast<int (*)(const char **)>(dlsym(handle_, "exportentrejected"));
    }
    ~Parser()
    {
        if (handle_)
            dlclose(handle_);
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    bool loaded() const { return handle_ && set && get && end && rejected; }

    // One whole pass over a table, as the library makes it.
    Table read(const std::string &table)
    {
        Table t;
        set(table.c_str(), "r");
        for (;;) {
            errno = 0;
            exportent *e = get(0, 1);
            if (!e) {
                t.endErrno = errno;
                break;
            }
            t.records.push_back(copyRecord(*e));
        }
        const char *why = nullptr;
        t.rejectedLine = rejected(&why);
        if (why)
            t.rejection = why;
        end();
        return t;
    }

    NFSSetExportEntFunc set = nullptr;
    NFSGetExportEntFunc get = nullptr;
    NFSEndExportEntFunc end = nullptr;
    int (*rejected)(const char **why) = nullptr;

private:
    void *handle_ = nullptr;
};

// Sandbox fixture with the parser loaded.
class ParserTest : public vtest::SandboxTest {
protected:
    void SetUp() override
    {
        vtest::SandboxTest::SetUp();
        ASSERT_TRUE(parser_.loaded()) << dlerror();
    }

    // Writes `content` as the table and reads it whole.
    Table parse(const std::string &content, const std::string &table = "/etc/exports_veko")
    {
        vtest::writeFile(table, content);
        return parser_.read(table);
    }

    // The raw text of every line the parser logged since the last call.
    std::vector<std::string> parserLog()
    {
        std::vector<std::string> out;
        for (const vtest::LogLine &l : log()->take())
            out.push_back(l.unit + ": " + l.text);
        return out;
    }

    Parser parser_;
};

} // namespace ptest

#endif
