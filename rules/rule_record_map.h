/*
 * The one mapping between a rule's client fields and a parser record, read
 * by the table reader and the table writer alike: each switch field and
 * the flag it stands for, the squash modes, the security flavours' fields.
 */
#ifndef VEKONFS_RULES_RULE_RECORD_MAP_H
#define VEKONFS_RULES_RULE_RECORD_MAP_H

#include "vekonfs.h"

namespace vekonfs {

/* A client field that one record flag stands for: the flag is set when the
   field holds `whenSet`, and reads back as `whenSet` (else its opposite). */
struct SwitchField {
    int NFSClientRuleExt::*field;
    int flag;
    int whenSet;
};
inline constexpr SwitchField kSwitchFields[] = {
    {&NFSClientRuleExt::writable, EXP_RO, 0},
    {&NFSClientRuleExt::sync, EXP_ASYNC, 0},
    {&NFSClientRuleExt::insecure, EXP_INSECURE, 1},
    {&NFSClientRuleExt::crossmnt, EXP_CROSSMNT, 1},
};

/* The squash flag and anonymous user of each NFSSquashMode, by value. */
struct SquashMode {
    int flag;
    int anonUid;
};
inline constexpr SquashMode kSquashModes[] = {
    {0, 1025}, {EXP_ROOT_SQUASH, 1024}, {EXP_ROOT_SQUASH, 1025}, {EXP_ALL_SQUASH, 1024}, {EXP_ALL_SQUASH, 1025},
};
static_assert(sizeof kSquashModes / sizeof kSquashModes[0] == NFS_SQUASH_ALL_1025 + 1);

/* The anonymous group written with every squash mode. */
inline constexpr int kSquashAnonGid = 100;

/*
 * The squash mode a record reads as: all-squash before root-squash, an
 * anonymous user of 1024 as the 1024 mode and any other as the 1025 mode.
 */
inline int squashModeOf(int flags, int anonUid)
{
    const int flag = (flags & EXP_ALL_SQUASH) ? EXP_ALL_SQUASH : (flags & EXP_ROOT_SQUASH);
    if (!flag)
        return NFS_SQUASH_NONE;
    const int anon = anonUid == 1024 ? 1024 : 1025;
    for (int mode = NFS_SQUASH_NONE; mode <= NFS_SQUASH_ALL_1025; ++mode)
        if (kSquashModes[mode].flag == flag && kSquashModes[mode].anonUid == anon)
            return mode;
    return NFS_SQUASH_NONE;
}

/* The client field that each row of rgFlavMap (its name, number and order) turns on. */
inline constexpr int NFSClientRuleExt::*kFlavourFields[] = {
    &NFSClientRuleExt::secSys,
    &NFSClientRuleExt::secKrb5,
    &NFSClientRuleExt::secKrb5i,
    &NFSClientRuleExt::secKrb5p,
};
inline constexpr size_t kFlavourCount = sizeof kFlavourFields / sizeof kFlavourFields[0];

} // namespace vekonfs

#endif
