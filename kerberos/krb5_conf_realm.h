/*
 * Where an existing krb5.conf takes a new default realm, found as libkrb5's
 * own configuration reader reads the file, so that libkrb5 then reads the
 * new realm and nothing else of the file changes.
 */
#ifndef VEKONFS_KERBEROS_KRB5_CONF_REALM_H
#define VEKONFS_KERBEROS_KRB5_CONF_REALM_H

#include <stddef.h>

namespace vekonfs::krb {

/* The new file is old[0, from) + before + realm + after + old[to, end). */
struct RealmPlace {
    size_t from = 0;
    size_t to = 0;
    const char *before = "";
    const char *after = "";
};

/*
 * libkrb5 merges every section headed exactly "[libdefaults]" (a blank
 * inside the brackets makes another section) and reads the first
 * "default_realm" relation in them that holds a value; one in a group
 * ("name = {" ... "}") does not count. The place is that relation's value;
 * without one, a new relation right after the first such heading; without
 * a heading, a new section at the end.
 *
 * Null when the place is found; otherwise why libkrb5 would not read a
 * realm written there, with *line the line of the file that says so (0 for
 * the file as a whole): a line libkrb5 rejects (it then reads nothing of
 * the file), a line longer than libkrb5 reads at once, a zero byte, an
 * include directive (the files it reads may name a realm first, or fail the
 * whole reading), a module directive, a group left open at the end, or a
 * line that the realm of realmLength bytes would make too long.
 */
const char *findRealmPlace(const char *text, size_t size, size_t realmLength, RealmPlace &place, int *line);

} // namespace vekonfs::krb

#endif
