/*
 * Export options: what a client entry ends up with after the default
 * option words of its line and its own option list.
 */
#ifndef EXPORTENT_OPTIONS_H
#define EXPORTENT_OPTIONS_H

#include <stddef.h>

#include "buffers.h"
#include "vekonfs.h"

namespace parser {

/* Distinct flavours an entry can list; one secinfo slot stays the end mark. */
constexpr int kMaxFlavours = EXPORTENT_SECINFO_COUNT - 1;

/* The flavour that an entry without sec= is exported with. */
const NFSFlavMapEntry *defaultFlavour();

struct FlavourSetting {
    const NFSFlavMapEntry *flav;
    int flags; /* the entry's flag word as it applies to this flavour */
};

/* Ranges of ids to squash, (first, last) pairs, as the record holds them. */
using IdRanges = Buffer<int>;

/* Storage for the id ranges of one option list's owner (the line's
   defaults, or one client). */
struct IdStore {
    IdRanges uids;
    IdRanges gids;
};

struct Settings {
    int flags = EXP_RO | EXP_ROOT_SQUASH | EXP_GATHERED_WRITES | EXP_NO_SUBTREE_CHECK;
    int anonUid = 65534;
    int anonGid = 65534;
    int fsid = 0;
    const char *mountpoint = nullptr;
    int fslocMethod = 0;
    const char *fslocData = nullptr;
    const char *uuid = nullptr;
    const IdRanges *squashUids = nullptr;
    const IdRanges *squashGids = nullptr;
    /* Empty: no sec= was given, and the default flavour applies. */
    FlavourSetting flavours[kMaxFlavours] = {};
    int flavourCount = 0;
};

enum class Status { kOk, kBad, kNoMemory };

/* Applies a comma-separated option list (cut in place; the settings keep
   pointers into it) on top of `settings`. Id ranges go into `store`. On kBad
   `message` tells what was wrong; `settings` is then only partly changed. */
Status applyOptions(Settings &settings, char *list, IdStore &store, char *message, size_t messageSize);

/* Sets every field of a record from the settings, but its host and path. */
void fillRecord(exportent &record, const Settings &settings);

/* The fields of a record after its path, which fillRecord sets: a copy of
   these bytes fills a record like the settings it was made from. */
constexpr size_t kRecordTailOffset = offsetof(exportent, flags);
constexpr size_t kRecordTailSize = sizeof(exportent) - kRecordTailOffset;

/* What fillRecord makes of one option list's settings, from
   kRecordTailOffset on. */
struct Outcome {
    alignas(exportent) unsigned char tail[kRecordTailSize];
};

} // namespace parser

#endif
