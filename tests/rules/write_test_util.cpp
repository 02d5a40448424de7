/*
 * Gives the table writer tests two separate readings of an export table, and a way to set up the
 * shares they need. parseTable() loads the installed parser library and copies out its records,
 * while exportfs() runs the server's tool and reads back the view it leaves in etab. Both return
 * plain values that can be compared before and after a rewrite, and PrintTo() lets GoogleTest show
 * records that differ. The functions share no variables, only files, so a test must write its
 * table before asking for either reading.
 */
#include "write_test_util.h"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "sandbox_test.h"
#include "vekonfs.h"

namespace vtest {

const char *const kRecordParser = VEKONFS_RECORD_PARSER;

std::string tableOf(const std::vector<std::string> &lines)
{
    // The line feed comes first, so {"a", "b"} gives "\na\nb" with none at the end, and an empty
    // list gives an empty text.
    std::string out;
    for (const std::string &l : lines)
        out += "\n" + l;
    return out;
}

void PrintTo(const Record &r, std::ostream *os)
{
    // An absent string prints as null and an empty one as "", since the two compare as different.
    auto opt = [](const std::optional<std::string> &s) { return s ? "\"" + *s + "\"" : std::string("null"); };
    auto ids = [](const std::optional<std::vector<int>> &v) {
        if (!v)
            return std::string("null");
        std::string s = "[";
        for (int i : *v)
            s += std::to_string(i) + " ";
        return s + "]";
    };
    *os << "{" << r.path << " " << r.host << " flags=0x" << std::hex << r.flags << std::dec << " anon=" << r.anonUid
        << "," << r.anonGid << " fsid=" << r.fsid << " uuid=" << opt(r.uuid) << " mp=" << opt(r.mountpoint)
        << " fsloc=" << r.fslocMethod << ":" << opt(r.fslocData) << " uids=" << ids(r.uids) << " gids=" << ids(r.gids)
        << " sec=";
    for (const Flavour &f : r.sec)
        *os << f.name << "/0x" << std::hex << f.flags << std::dec << " ";
    *os << "}";
}

std::vector<Record> parseTable(const std::string &table)
{
    // Looked up by name at run time, so the test program need not be linked against a parser.
    void *lib = dlopen("/lib/libexportent.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    auto set = reinterpret_cast<NFSSetExportEntFunc>(dlsym(lib, "setexportent"));
    auto get = reinterpret_cast<NFSGetExportEntFunc>(dlsym(lib, "getexportent"));
    auto end = reinterpret_cast<NFSEndExportEntFunc>(dlsym(lib, "endexportent"));
    std::vector<Record> out;
    set(table.c_str(), "r");
    // The strings and arrays belong to the library, which is closed before the return, so each
    // record is copied in full.
    while (const exportent *e = get(0, 1)) {
        Record r;
        r.path = e->path;
        r.host = e->hostname ? e->hostname : "(null)";
        r.flags = e->flags;
        r.anonUid = e->anonUid;
        r.anonGid = e->anonGid;
        r.fsid = e->fsid;
        // A null pointer leaves the optional empty, which keeps "not given" apart from an empty
        // value.
        if (e->uuid)
            r.uuid = e->uuid;
        if (e->mountpoint)
            r.mountpoint = e->mountpoint;
        r.fslocMethod = e->fslocMethod;
        if (e->fslocData)
            r.fslocData = e->fslocData;
        if (e->squashUids)
            r.uids = std::vector<int>(e->squashUids, e->squashUids + e->squashUidCount);
        if (e->squashGids)
            r.gids = std::vector<int>(e->squashGids, e->squashGids + e->squashGidCount);
        // The first slot without a flavour ends the list; a full array ends with the loop.
        for (const exportent_secinfo &s : e->secinfo) {
            if (!s.flav)
                break;
            r.sec.push_back({s.flav->name ? s.flav->name : "(null)", s.flavFlags});
        }
        out.push_back(r);
    }
    // Has to precede dlclose(), because the function itself lives in the library.
    end();
    dlclose(lib);
    return out;
}

void addShare(const std::string &name, const std::string &path, bool readOnly)
{
    const std::string conf = "/usr/veko/etc/shares.conf";
    // The first share creates the file; later ones are appended as further sections.
    std::string text = exists(conf) ? readFile(conf) : "";
    text += "[" + name + "]\npath=" + path + "\nreadonly=" + (readOnly ? "yes" : "no") + "\n";
    writeFile(conf, text);
}

// The server's tools write paths with the same octal escapes.
static std::string decodeOctal(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs three more characters after the backslash; anything else is copied as it stands.
        // "a\040b" becomes "a b": the three digits are skipped here and the backslash by the loop.
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(static_cast<unsigned char>(text[i + 1]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

int exportfs(std::string *messages, std::map<std::string, std::vector<std::string>> *etab)
{
    // Removed first so that a view left by an earlier run cannot be taken for this one. If none is
    // written, the map stays empty.
    removeFile("/var/lib/nfs/etab");
    int status = run("exportfs -ra", messages);
    etab->clear();
    std::ifstream in("/var/lib/nfs/etab");
    for (std::string line; std::getline(in, line);) {
        // "path<TAB>client(opt,opt,...)"
        size_t tab = line.find('\t');
        // Without a tab this search finds nothing either, and the check below throws.
        size_t open = line.find('(', tab);
        if (tab == std::string::npos || open == std::string::npos || line.back() != ')')
            throw std::runtime_error("etab line: " + line);
        std::vector<std::string> options;
        // Cuts off both parentheses: "(rw,sync)" has 9 characters, of which the 7 from index 1 are
        // kept.
        std::stringstream list(line.substr(open + 1, line.size() - open - 2));
        for (std::string o; std::getline(list, o, ',');)
            options.push_back(o);
        (*etab)[decodeOctal(line.substr(0, tab)) + " " + line.substr(tab + 1, open - tab - 1)] = options;
    }
    return status;
}

std::vector<std::string> filesStartingWith(const std::string &dir, const std::string &prefix)
{
    std::vector<std::string> out;
    // With an error code a directory that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && !isLockFile(name))
            out.push_back(name);
    }
    return out;
}

} // namespace vtest
