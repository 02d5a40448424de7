/*
 * The layout of /etc/idmapd.conf as this library reads and writes it: the
 * five settings of an NFSIDMap with their section, key and default, in the
 * order of the file, and the section of the static name map.
 */
#ifndef VEKONFS_IDMAP_IDMAP_LAYOUT_H
#define VEKONFS_IDMAP_IDMAP_LAYOUT_H

#include "vekonfs.h"

namespace vekonfs::idmap {

inline constexpr char kIDMapFile[] = "/etc/idmapd.conf";
inline constexpr char kStaticSection[] = "Static";

struct TextField {
    const char *section;
    const char *key;
    char *NFSIDMap::*member;
    const char *defaultValue;
};

/* File order; a section line is written where the section changes. */
inline constexpr TextField kTextFields[] = {
    {"General", "Domain", &NFSIDMap::domain, ""},
    {"Mapping", "Nobody-User", &NFSIDMap::nobodyUser, "guest"},
    {"Mapping", "Nobody-Group", &NFSIDMap::nobodyGroup, "users"},
    {"Translation", "Method", &NFSIDMap::method, "nsswitch"},
    {"Translation", "GSS-Methods", &NFSIDMap::gssMethods, "static,vekomap"},
};

/* The one optional line: an absent or empty domain is left out of the file. */
inline bool isDomainField(const TextField &field) { return field.member == &NFSIDMap::domain; }

} // namespace vekonfs::idmap

#endif
