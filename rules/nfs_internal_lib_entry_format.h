/*
 * The words of a client entry: its option list with flags, ids, texts and
 * security flavours, as the writer prints it for a rule's new clients and
 * for the records it copies from the old table. Part of the table writer's
 * unit: the flavour groups (nfs_internal_lib_flavour_groups.cpp) and the
 * rest of the entry (nfs_internal_lib_entry_format.cpp), on the table
 * stream.
 */
#ifndef VEKONFS_RULES_NFS_INTERNAL_LIB_ENTRY_FORMAT_H
#define VEKONFS_RULES_NFS_INTERNAL_LIB_ENTRY_FORMAT_H

#include "nfs_internal_lib_table_stream.h"
#include "vekonfs.h"

namespace vekonfs {

/* The bits that an entry may set differently for each security flavour. */
constexpr int kFlavourBits = EXP_RO | EXP_ROOT_SQUASH | EXP_ALL_SQUASH | EXP_INSECURE;

/* The flavours: nfs_internal_lib_flavour_groups.cpp. */

/* The end of a record's flavour list. */
const exportent_secinfo *flavoursEnd(const exportent *record);

/* The words that set the flavour bits in `differ` to their value in `bits`. */
void putFlavourWords(TableStream &out, int bits, int differ);

/* The flavours in groups of equal bits, for a reader whose entry holds
   `start`; gives the entry's bits after the last group. */
int putFlavourGroups(TableStream &out, const exportent_secinfo *first, const exportent_secinfo *end, int start);

/* Whether the entry's own access, squashing or ports differ in some bit
   from every one of its flavours: every word after a sec= sets the entry's
   bits too, so one option list cannot give both. */
bool ownApartFromFlavours(const exportent *record);

/* A record's security flavours, as one sec= or in groups. */
void putSecinfo(TableStream &out, const exportent *record);

/* The option list: nfs_internal_lib_entry_format.cpp. */

/* Whom an entry is written for: a rule's new client, or a record of the old
   table, which may hold what new entries never do. */
enum class EntryOrigin { kNew, kCopied };

/* Where an option list's flavours are named: in the list, or in the default
   word of its line, after which the list names none and sets the entry's
   own access, squashing and ports explicitly. */
enum class FlavoursIn { kList, kDefaultWord };

/* Where the options with texts of their own (UUID, mount point, file system
   location) go: the list, or the default word of its line. */
enum class TextsIn { kList, kDefaultWord };

/* Whether putTexts writes the UUID as well, or it stands already before the numeric id. */
enum class UuidText { kWrite, kWrittenBefore };

/* Whether an option value can be written so that it reads back the same:
   a double quote or a control byte other than a tab cannot. */
bool printableValue(const char *value);

/* The options with texts of their own, each followed by a comma. */
void putTexts(TableStream &out, const exportent *record, UuidText uuid);

/* The words of a record's flag bits but the numeric id's, each followed by a comma. */
void putFlagWords(TableStream &out, int flags, EntryOrigin origin);

/* "fsid=N," for a record with a numeric id. */
void putNumericId(TableStream &out, const exportent *record);

/* A client entry's option list without its parentheses. */
void putOptionList(TableStream &out, const exportent *record, EntryOrigin origin, FlavoursIn flavours, TextsIn texts);

/* Whether a text of the record (UUID, mount point, file system location)
   holds a ')': in a client's option list the server's tools take the first
   one for the list's end whatever its written form, for they drop quotes
   and decode escapes before they look. A default word has no such end. */
bool closesOptionList(const exportent *record);

/* A client entry's whole option list, from "(" to ")"; texts that would
   end it early mark the word unfit. */
void putOptions(TableStream &out, const exportent *record, EntryOrigin origin,
                FlavoursIn flavours = FlavoursIn::kList, TextsIn texts = TextsIn::kList);

/* Whether a client word comes right after a default word, where a host
   that begins with '-' is read as a host rather than as default options. */
enum class HostAfter { kAnyWord, kDefaultWord };

/* A tab and the host that begins a client word (the word's length counted
   from there); a host the server's tools would read otherwise marks the
   word unfit. */
void putHost(TableStream &out, const char *host, HostAfter after = HostAfter::kAnyWord);

/* One client entry of a record of the old table, "\thost(options)". */
void putCopiedEntry(TableStream &out, const exportent *record);

/* The access of a rule's clients in the entry written for them: as the
   rule gives it, or read-only whatever it gives (a read-only share in
   /etc/exports). */
enum class ClientAccess { kAsRuled, kReadOnly };

/* The parser record of a new client, all but the host name. */
void fillRecord(exportent *record, const NFSClientRuleExt *client, ClientAccess access);

} // namespace vekonfs

/* One client entry, "\thost(options,anonuid=N,anongid=N)", from a parser record. */
void NFSExportEntryWrite(vekonfs::TableStream *stream, const exportent *record);

/*
 * A whole new entry for a rule's clients, with the access given. False,
 * with ERR_NO_MEMORY set, when a client's text cannot be copied: the entry
 * is then incomplete and must not be used.
 */
bool NFSExportClientsWrite(vekonfs::TableStream *stream, const char *path, const NFSClientRuleExt *clients,
                           vekonfs::ClientAccess access);

#endif
