// What a rewrite of the ID-mapping file keeps: the library writes only the
// settings it knows, so the tool says beforehand what would be lost, and
// refuses static entries the library would leave out.
#ifndef VEKONFS_TOOL_IDMAP_KEPT_H
#define VEKONFS_TOOL_IDMAP_KEPT_H

#include <string>
#include <vector>

namespace vekonfs::cli {

// The lines of an ID-mapping file that a rewrite would not keep, as
// "[Section] Key" for a setting and "N comment lines"; none for a missing file.
std::vector<std::string> settingsNotKept(const std::string &file);

// Whether a static entry may map to this user: root or a local user.
bool isLocalUser(const std::string &user);

} // namespace vekonfs::cli

#endif
