// The export tables as the rules commands read them: their names, the
// records of a table through the export-entry parser, and a share's rule
// read in either form.
#ifndef VEKONFS_TOOL_RULE_TABLES_H
#define VEKONFS_TOOL_RULE_TABLES_H

#include <functional>
#include <string>
#include <vector>

#include "handles.h"
#include "tool.h"

namespace vekonfs::cli {

inline constexpr char kExports[] = "/etc/exports";
inline constexpr char kExportsVeko[] = "/etc/exports_veko";
inline constexpr char kExportsMap[] = "/etc/exports_map";
inline const std::vector<std::string> kAllTables = {kExports, kExportsVeko, kExportsMap};

// The tables a command reads: the one given, or all three.
std::vector<std::string> tablesOf(const std::string &table);

// Calls visit(record) for every record of a table; 0 after the last one,
// -1 when the parser cannot be loaded, or the errno of a failed read.
int eachRecord(const std::string &table, const std::function<void(const exportent &)> &visit);

// Reports a failed pass over a table (a result of eachRecord()).
int passFailure(const std::string &table, int result);

// Reads a share's rule out of one table, in the extended form or through the
// basic readers; 1 found, 0 none, -1 failure (the error state tells why).
int readRule(const std::string &table, const std::string &target, bool basic, RuleExtPtr *out);

// Where shares on GUID-identified disks keep their GUID.
inline constexpr char kShareRightMap[] = "/usr/veko/etc/share_right.map";

// The GUID that the share at this path has in kShareRightMap, under which
// /etc/exports_map keeps the rules of a share on a GUID-identified disk;
// empty when the share registry or the map names none.
std::string shareGuid(const std::string &path);

// The commands that change the tables (set, remove, move), added to `rules`
// of the tool `app`.
void addRuleEditCommands(CLI::App &rules, CLI::App &app, Context &ctx);

} // namespace vekonfs::cli

#endif
