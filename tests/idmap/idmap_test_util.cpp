/*
 * Converts between plain C++ values and the C records, hashes and lists of the ID-mapping library,
 * so tests can build input and compare output by value. Null and empty text stay distinct both
 * ways: a null pointer reads as nullopt, and nullopt is stored as null. Built objects come back in
 * owning pointers that release them through the library's own free functions, and a container that
 * cannot be allocated or filled throws.
 */
#include "idmap_test_util.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>

namespace vtest {

namespace {

std::string show(const Text &t) { return t ? "\"" + *t + "\"" : "null"; }

Text textOf(const char *p) { return p ? Text(p) : std::nullopt; }

char *heapText(const Text &t) { return t ? strdup(t->c_str()) : nullptr; }

} // namespace

void PrintTo(const MapTexts &t, std::ostream *os)
{
    *os << "{" << show(t.domain) << ", " << show(t.nobodyUser) << ", " << show(t.nobodyGroup) << ", "
        << show(t.method) << ", " << show(t.gssMethods) << "}";
}

MapTexts textsOf(const NFSIDMap *map)
{
    return {textOf(map->domain), textOf(map->nobodyUser), textOf(map->nobodyGroup), textOf(map->method),
            textOf(map->gssMethods)};
}

HashPtr makeHash(const Pairs &pairs, int capacity)
{
    VSZHASH *hash = VLIBCSzHashAlloc(capacity);
    if (!hash)
        throw std::runtime_error("VLIBCSzHashAlloc");
    // The setter takes the pointer's address and so can replace it. Hence the raw pointer is kept
    // until the last insertion, and a failure frees it by hand.
    for (const auto &[key, value] : pairs)
        if (VLIBCSzHashSetValue(&hash, key.c_str(), value.c_str()) < 0) {
            VLIBCSzHashFree(hash);
            throw std::runtime_error("VLIBCSzHashSetValue");
        }
    return HashPtr(hash);
}

Pairs pairsOf(const VSZHASH *hash)
{
    Pairs out;
    // Null would be undefined behaviour as a std::string, so it becomes a visible "(null)".
    for (int i = 0; i < hash->count; ++i)
        out.emplace_back(hash->entries[i].key ? hash->entries[i].key : "(null)",
                         hash->entries[i].value ? hash->entries[i].value : "(null)");
    return out;
}

ListPtr makeList(const std::vector<std::string> &items)
{
    VSZLIST *list = VLIBCSzListAlloc(4);
    if (!list)
        throw std::runtime_error("VLIBCSzListAlloc");
    for (const std::string &item : items)
        if (VLIBCSzListPush(&list, item.c_str()) < 0) {
            VLIBCSzListFree(list);
            throw std::runtime_error("VLIBCSzListPush");
        }
    return ListPtr(list);
}

IDMapPtr makeMap(const MapTexts &texts, const std::optional<Pairs> &pairs)
{
    IDMapPtr map(static_cast<NFSIDMap *>(calloc(1, sizeof(NFSIDMap))));
    if (!map)
        throw std::runtime_error("calloc");
    map->domain = heapText(texts.domain);
    map->nobodyUser = heapText(texts.nobodyUser);
    map->nobodyGroup = heapText(texts.nobodyGroup);
    map->method = heapText(texts.method);
    map->gssMethods = heapText(texts.gssMethods);
    // nullopt leaves the calloc'd null, while empty Pairs give an allocated hash without entries.
    if (pairs)
        map->staticMap = makeHash(*pairs).release();
    return map;
}

void addUsers(const std::vector<std::string> &names)
{
    // Static, so later calls continue the numbering: two names take 20000 and 20001, the next call
    // starts at 20002.
    static int nextUid = 20000;
    std::string lines;
    for (const std::string &name : names)
        lines += name + ":x:" + std::to_string(nextUid++) + ":100::/nonexistent:/usr/sbin/nologin\n";
    std::ofstream out("/etc/passwd", std::ios::app | std::ios::binary);
    out << lines;
    // Flushed here because the stream's destructor would swallow a write error.
    if (!out.flush())
        throw std::runtime_error("cannot append to /etc/passwd");
}

std::vector<std::string> listDirectory(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace vtest
