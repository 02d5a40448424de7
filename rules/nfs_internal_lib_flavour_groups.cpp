/*
 * The security flavours of a client entry: one sec= for all, or groups of
 * flavours with equal settings, written so that they read back the same.
 * Part of the table writer's unit.
 */
#define NFS_UNIT "nfs_internal_lib" /* one unit over its files: the name its log lines carry */

#include "nfs_internal_lib_entry_format.h"

#include "log.h"

namespace vekonfs {

namespace {

/* "sec=" and the names of the flavours from `first` to `end`. */
void putFlavourNames(TableStream &out, const exportent_secinfo *first, const exportent_secinfo *end)
{
    out.literal("sec=");
    for (const exportent_secinfo *sec = first; sec != end; ++sec) {
        if (sec != first)
            out.ch(':');
        out.text(NFS_STR(sec->flav->name));
    }
    out.ch(',');
}

} // namespace

const exportent_secinfo *flavoursEnd(const exportent *record)
{
    const exportent_secinfo *end = record->secinfo;
    while (end != record->secinfo + EXPORTENT_SECINFO_COUNT && end->flav)
        ++end;
    return end;
}

void putFlavourWords(TableStream &out, int bits, int differ)
{
    if (differ & EXP_RO)
        out.text((bits & EXP_RO) ? "ro," : "rw,");
    if (differ & EXP_INSECURE)
        out.text((bits & EXP_INSECURE) ? "insecure," : "secure,");
    if (differ & EXP_ROOT_SQUASH)
        out.text((bits & EXP_ROOT_SQUASH) ? "root_squash," : "no_root_squash,");
    if (differ & EXP_ALL_SQUASH)
        out.text((bits & EXP_ALL_SQUASH) ? "all_squash," : "no_all_squash,");
}

int putFlavourGroups(TableStream &out, const exportent_secinfo *first, const exportent_secinfo *end, int start)
{
    int previous = start;
    for (const exportent_secinfo *group = first; group != end;) {
        const int bits = group->flavFlags & kFlavourBits;
        const exportent_secinfo *next = group + 1;
        while (next != end && (next->flavFlags & kFlavourBits) == bits)
            ++next;
        putFlavourNames(out, group, next);
        putFlavourWords(out, bits, (bits ^ start) | (bits ^ previous));
        previous = bits;
        group = next;
    }
    return previous;
}

bool ownApartFromFlavours(const exportent *record)
{
    const int own = record->flags & kFlavourBits;
    int differ = 0, shared = 0;
    for (const exportent_secinfo *sec = record->secinfo, *end = flavoursEnd(record); sec != end; ++sec) {
        const int bits = sec->flavFlags & kFlavourBits;
        differ |= bits ^ own;
        shared |= ~(bits ^ own) & kFlavourBits;
    }
    return (differ & ~shared) != 0;
}

/*
 * When every flavour has the entry's own access,
 * squash and port settings, one "sec=a:b:c," lists them all. Otherwise runs
 * of flavours with equal settings are printed as groups in array order,
 * "sec=a,ro,sec=b:c,rw,": the words after a sec= hold for its flavours
 * only. Each group repeats every bit in which it differs from the entry or
 * from the group before, so that it reads back the same whether a reader
 * starts a group from the entry's settings or from the previous group's.
 */
void putSecinfo(TableStream &out, const exportent *record)
{
    const exportent_secinfo *first = record->secinfo;
    const exportent_secinfo *end = flavoursEnd(record);
    if (first == end)
        return;
    const int own = record->flags & kFlavourBits;
    bool agree = true;
    for (const exportent_secinfo *sec = first; sec != end; ++sec)
        agree = agree && (sec->flavFlags & kFlavourBits) == own;
    if (agree) {
        putFlavourNames(out, first, end);
        return;
    }
    const int previous = putFlavourGroups(out, first, end, own);
    /* Every word after a sec= sets the entry's own bits as well, so a reader
       ends with those of the last group. Naming a flavour again keeps its
       settings, so a word after it that sets a bit the flavour shares with
       the entry gives the entry its own: one such flavour for all bits, or
       one for each bit (entries where a bit has none are written apart). */
    if (previous == own)
        return;
    for (const exportent_secinfo *sec = first; sec != end; ++sec) {
        if ((sec->flavFlags & kFlavourBits) == own) {
            putFlavourNames(out, sec, sec + 1);
            putFlavourWords(out, own, own ^ previous);
            return;
        }
    }
    for (int bit = 1; bit <= kFlavourBits; bit <<= 1) {
        if (!((own ^ previous) & bit))
            continue;
        for (const exportent_secinfo *sec = first; sec != end; ++sec) {
            if (((sec->flavFlags ^ own) & bit) == 0) {
                putFlavourNames(out, sec, sec + 1);
                putFlavourWords(out, own, bit);
                break;
            }
        }
    }
}

} // namespace vekonfs
