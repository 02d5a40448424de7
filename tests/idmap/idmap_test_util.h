// Helpers of the ID-mapping tests: records and hashes built as callers build
// them, their contents as comparable values, and appliance users.
#ifndef VEKONFS_TESTS_IDMAP_IDMAP_TEST_UTIL_H
#define VEKONFS_TESTS_IDMAP_IDMAP_TEST_UTIL_H

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vekocore.h"
#include "vekonfs.h"

namespace vtest {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using Text = std::optional<std::string>; // nullopt: the member is absent (null)

struct IDMapDeleter {
    void operator()(NFSIDMap *map) const { VEKONFSIDMapFree(map); }
};
using IDMapPtr = std::unique_ptr<NFSIDMap, IDMapDeleter>;

struct HashDeleter {
    void operator()(VSZHASH *hash) const { VLIBCSzHashFree(hash); }
};
using HashPtr = std::unique_ptr<VSZHASH, HashDeleter>;

struct ListDeleter {
    void operator()(VSZLIST *list) const { VLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<VSZLIST, ListDeleter>;

// The texts of a record, absent ones as nullopt.
struct MapTexts {
    Text domain, nobodyUser, nobodyGroup, method, gssMethods;
    bool operator==(const MapTexts &) const = default;
};
void PrintTo(const MapTexts &t, std::ostream *os);
MapTexts textsOf(const NFSIDMap *map);

// A hash holding the pairs in order (capacity: the hash's first size).
HashPtr makeHash(const Pairs &pairs, int capacity = 512);
Pairs pairsOf(const VSZHASH *hash);
ListPtr makeList(const std::vector<std::string> &items);

// A malloc'd record as a caller builds it; a null hash when `pairs` is nullopt.
IDMapPtr makeMap(const MapTexts &texts, const std::optional<Pairs> &pairs);

// Appends accounts to /etc/passwd (uids from 20000 up), one write for all.
void addUsers(const std::vector<std::string> &names);

// Names in a directory, sorted.
std::vector<std::string> listDirectory(const std::string &dir);

} // namespace vtest

#endif
