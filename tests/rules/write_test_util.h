// Helpers of the export table writer tests: table texts, the parser's view of
// a table, shares of the platform stand-in, and the NFS server's own tools.
#ifndef VEKONFS_TESTS_RULES_WRITE_TEST_UTIL_H
#define VEKONFS_TESTS_RULES_WRITE_TEST_UTIL_H

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vtest {

// The three export tables.
inline constexpr char kExports[] = "/etc/exports";
inline constexpr char kVeko[] = "/etc/exports_veko";
inline constexpr char kMap[] = "/etc/exports_map";

// The scripted parser of record_fake_exportent.cpp.
extern const char *const kRecordParser;

// A table as the library writes it: each line starts with a line feed.
std::string tableOf(const std::vector<std::string> &lines);

// One flavour of a parsed record, and a record with every field the writer prints.
struct Flavour {
    std::string name;
    int flags = 0;
    bool operator==(const Flavour &) const = default;
};
struct Record {
    std::string path, host;
    int flags = 0, anonUid = 0, anonGid = 0, fsid = 0;
    std::optional<std::string> uuid, mountpoint, fslocData;
    int fslocMethod = 0;
    std::optional<std::vector<int>> uids, gids;
    std::vector<Flavour> sec;
    bool operator==(const Record &) const = default;
};
void PrintTo(const Record &r, std::ostream *os);

// Every record of a table, as the installed parser reads it.
std::vector<Record> parseTable(const std::string &table);

// Adds a share to the platform's share list.
void addShare(const std::string &name, const std::string &path, bool readOnly = false);

// Runs "exportfs -ra" on /etc/exports; returns its exit status and fills its
// messages. *etab receives the server's parsed view: "path client" -> options,
// the path decoded.
int exportfs(std::string *messages, std::map<std::string, std::vector<std::string>> *etab);

// Files in `dir` whose names start with `prefix` (temporary files left behind), lock files left out.
std::vector<std::string> filesStartingWith(const std::string &dir, const std::string &prefix);

} // namespace vtest

#endif
