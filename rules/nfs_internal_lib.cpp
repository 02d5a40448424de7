/*
 * Rewriting one export table: every entry of other shares is read through
 * the parser and printed again, the target's entries are dropped, the new
 * entry is appended, and the new table replaces the old one by a rename.
 * The writers below own the table layout shared by all export tables.
 */
#define NFS_UNIT "nfs_internal_lib"

#include "nfs_internal_lib.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "log.h"
#include "nfs_dl_open_func.h"
#include "replace_file.h"
#include "vekosdk.h"

namespace {

/* Large enough that a table of many thousand entries is written in a few system calls. */
constexpr size_t kStreamBufferSize = 1u << 20;

/* The bits that an entry may set differently for each security flavour. */
constexpr int kFlavourBits = EXP_RO | EXP_ROOT_SQUASH | EXP_ALL_SQUASH | EXP_INSECURE;

inline void put(FILE *stream, const char *text) { fputs_unlocked(text, stream); }

inline void putChar(FILE *stream, char c) { putc_unlocked(c, stream); }

void putInt(FILE *stream, int value)
{
    char digits[16];
    char *end = digits + sizeof digits;
    char *p = end;
    /* Unsigned arithmetic, so that INT_MIN is printed correctly too. */
    unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    fwrite_unlocked(p, 1, static_cast<size_t>(end - p), stream);
}

bool mustEscape(unsigned char c) { return iscntrl(c) || isspace(c) || c == '"' || c == '#' || c == '\\'; }

/* "squash_uids=" or "squash_gids=" and the ranges, each followed by a comma. */
void putIdRanges(FILE *stream, const char *word, const int *ids, int count)
{
    put(stream, word);
    for (int i = 0; i < count; i += 2) {
        const int low = ids[i];
        /* A count is always even; an odd one must not read past the array. */
        const int high = i + 1 < count ? ids[i + 1] : low;
        putInt(stream, low);
        if (low != high) {
            putChar(stream, '-');
            putInt(stream, high);
        }
        putChar(stream, ',');
    }
}

/* The words that set the flavour bits in `differ` to their value in `bits`. */
void putFlavourWords(FILE *stream, int bits, int differ)
{
    if (differ & EXP_RO)
        put(stream, (bits & EXP_RO) ? "ro," : "rw,");
    if (differ & EXP_INSECURE)
        put(stream, (bits & EXP_INSECURE) ? "insecure," : "secure,");
    if (differ & EXP_ROOT_SQUASH)
        put(stream, (bits & EXP_ROOT_SQUASH) ? "root_squash," : "no_root_squash,");
    if (differ & EXP_ALL_SQUASH)
        put(stream, (bits & EXP_ALL_SQUASH) ? "all_squash," : "no_all_squash,");
}

void putFlavourNames(FILE *stream, const exportent_secinfo *first, const exportent_secinfo *end)
{
    put(stream, "sec=");
    for (const exportent_secinfo *sec = first; sec != end; ++sec) {
        if (sec != first)
            putChar(stream, ':');
        put(stream, NFS_STR(sec->flav->name));
    }
    putChar(stream, ',');
}

/*
 * The security flavours. When every flavour has the entry's own access,
 * squash and port settings, one "sec=a:b:c," lists them all. Otherwise runs
 * of flavours with equal settings are printed as groups in array order,
 * "sec=a,ro,sec=b:c,rw,": the words after a sec= hold for its flavours
 * only. Each group repeats every bit in which it differs from the entry or
 * from the group before, so that it reads back the same whether a reader
 * starts a group from the entry's settings or from the previous group's.
 */
void putSecinfo(FILE *stream, const exportent *record)
{
    const exportent_secinfo *first = record->secinfo;
    const exportent_secinfo *end = first;
    while (end != first + EXPORTENT_SECINFO_COUNT && end->flav)
        ++end;
    if (first == end)
        return;
    const int own = record->flags & kFlavourBits;
    bool agree = true;
    for (const exportent_secinfo *sec = first; sec != end; ++sec)
        agree = agree && (sec->flavFlags & kFlavourBits) == own;
    if (agree) {
        putFlavourNames(stream, first, end);
        return;
    }
    int previous = own;
    for (const exportent_secinfo *group = first; group != end;) {
        const int bits = group->flavFlags & kFlavourBits;
        const exportent_secinfo *next = group + 1;
        while (next != end && (next->flavFlags & kFlavourBits) == bits)
            ++next;
        putFlavourNames(stream, group, next);
        putFlavourWords(stream, bits, (bits ^ own) | (bits ^ previous));
        previous = bits;
        group = next;
    }
}

/* Clients are printed as they are; a text that could end the client or the line is refused. */
bool validClient(const char *client)
{
    /* A leading '-' would make the text a default option list for the rest of the line. */
    if (!*client || *client == '-')
        return false;
    for (const char *p = client; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F || c == ' ' || c == '(' || c == ')' || c == '#' || c == '"' || c == '\\')
            return false;
    }
    return true;
}

/* The flavour field of a client for a flavour number; 0 for an unknown number. */
int flavourWanted(const NFSClientRuleExt *client, int number)
{
    switch (number) {
    case 1:
        return client->secSys;
    case 390003:
        return client->secKrb5;
    case 390004:
        return client->secKrb5i;
    case 390005:
        return client->secKrb5p;
    default:
        return 0;
    }
}

/* Squash flag and anonymous user of each NFSSquashMode, by value. */
struct SquashMode {
    int flag;
    int anonUid;
};
constexpr SquashMode kSquashModes[] = {
    {0, 1025}, {EXP_ROOT_SQUASH, 1024}, {EXP_ROOT_SQUASH, 1025}, {EXP_ALL_SQUASH, 1024}, {EXP_ALL_SQUASH, 1025},
};

/* The parser record of a new client, all but the host name. */
void fillRecord(exportent *record, const NFSClientRuleExt *client, int readOnly)
{
    int flags = 0;
    if (readOnly || client->writable == 0)
        flags |= EXP_RO;
    if (client->squash >= NFS_SQUASH_NONE && client->squash <= NFS_SQUASH_ALL_1025) {
        const SquashMode &mode = kSquashModes[client->squash];
        flags |= mode.flag;
        record->anonUid = mode.anonUid;
        record->anonGid = 100;
    } else {
        record->anonUid = 0;
        record->anonGid = 0;
    }
    if (client->sync == 0)
        flags |= EXP_ASYNC;
    if (client->insecure == 1)
        flags |= EXP_INSECURE;
    if (client->crossmnt == 1)
        flags |= EXP_CROSSMNT;

    size_t n = 0;
    for (const NFSFlavMapEntry *row = rgFlavMap; row->name && n < 4; ++row) {
        if (flavourWanted(client, row->number) == 1) {
            record->secinfo[n].flav = row;
            record->secinfo[n].flavFlags = flags;
            ++n;
        }
    }
    record->secinfo[n].flav = nullptr;
    record->flags = (flags & ~(EXP_NOHIDE | EXP_FSID | EXP_NOACL)) | EXP_NO_SUBTREE_CHECK | EXP_INSECURE_LOCKS;
}

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};

struct ShareDeleter {
    void operator()(VEKOSHARE *share) const { VEKOShareFree(share); }
};

/* Whether the share holding the path is read-only; false (logged) when that cannot be told. */
bool shareIsReadOnly(const char *path, int *readOnly)
{
    char name[493];
    char sharePath[4096];
    if (VEKOShareNamePathGet(path, name, sizeof name, sharePath, sizeof sharePath) < 0) {
        NFS_LOG("Failed to get share name from %s [0x%04X %s:%d]", path, VLIBCErrGet(), NFS_STR(VLIBCErrorGetFile()),
                VLIBCErrorGetLine());
        return false;
    }
    VEKOSHARE *raw = nullptr;
    const int found = VEKOShareGet(name, &raw);
    std::unique_ptr<VEKOSHARE, ShareDeleter> share(raw);
    if (found < 0) {
        NFS_LOG("Failed to get share %s [0x%04X %s:%d]", name, VLIBCErrGet(), NFS_STR(VLIBCErrorGetFile()),
                VLIBCErrorGetLine());
        return false;
    }
    return VLIBShareIsReadOnlyGet(share.get(), readOnly) == 0;
}

/* Logs a failed write of the temporary file; errno 0 is shown as an I/O error. */
void logWriteFailure(const char *tempName, int error)
{
    NFS_LOG("failed to write %s, errno=%s", tempName, strerror(error ? error : EIO));
}

/*
 * Prints every record of the table whose path is not the target's. A table
 * that does not exist holds nothing; false (logged) on any failure.
 */
bool copyOtherEntries(FILE *out, const char *table, const char *target, const char *tempName)
{
    if (access(table, R_OK) != 0) {
        if (errno == ENOENT)
            return true;
        NFS_LOG("%s NOT found, errno=%s", table, strerror(errno));
        return false;
    }
    vekonfs::ExportTablePass pass;
    if (!pass.open(table))
        return false;

    /* The path of the record read last: records of one path in a row share a line. */
    char remembered[NFS_PATH_SIZE] = "";
    bool lineDue = false;
    bool skip = false;
    for (;;) {
        int err = 0;
        const exportent *record = pass.next(&err);
        if (!record) {
            if (err) {
                NFS_LOG("failed to read %s, errno=%s", table, strerror(err));
                return false;
            }
            return true;
        }
        if (strcmp(record->path, remembered) != 0) {
            const size_t len = strnlen(record->path, sizeof remembered - 1);
            memcpy(remembered, record->path, len);
            remembered[len] = '\0';
            lineDue = true;
            /* Equal paths compare alike, so the target test is made once per path. */
            skip = VLIBCUnicodeUTF8StrCaseCmp(record->path, target) == 0;
        }
        if (skip)
            continue;
        if (lineDue) {
            NFSExportPathWrite(out, record->path);
            lineDue = false;
        }
        NFSExportEntryWrite(out, record);
        if (ferror_unlocked(out)) {
            logWriteFailure(tempName, errno);
            return false;
        }
    }
}

/* The rule's checks that come before anything is written; false (logged, error set) when refused. */
bool ruleAcceptable(const char *target, bool volumeTarget, const NFSRuleExt *rule)
{
    /* Only the rule's path is written for a share path target: it must be one too. */
    if (volumeTarget && (!VEKONFSCheckPath(rule->path) || vekonfs::hasDotComponent(rule->path))) {
        NFS_LOG("Bad paramters: szTarget=%s", target);
        NFS_ERR(ERR_PARAM_INVALID);
        return false;
    }
    for (const NFSClientRuleExt *client = rule->clients; client; client = client->next) {
        if (!validClient(client->client)) {
            NFS_LOG("Bad client specification [%s] for %s", client->client, target);
            NFS_ERR(ERR_PARAM_INVALID);
            return false;
        }
    }
    return true;
}

} // namespace

namespace vekonfs {

bool hasDotComponent(const char *path)
{
    for (const char *p = path; *p;) {
        const char *end = strchrnul(p, '/');
        const size_t len = static_cast<size_t>(end - p);
        if ((len == 1 && p[0] == '.') || (len == 2 && p[0] == '.' && p[1] == '.'))
            return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

} // namespace vekonfs

void NFSExportPathWrite(FILE *stream, const char *path)
{
    if (!stream || !path) {
        NFS_LOG("bad parameters");
        return;
    }
    putChar(stream, '\n');
    const char *span = path;
    for (const char *p = path; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!mustEscape(c))
            continue;
        fwrite_unlocked(span, 1, static_cast<size_t>(p - span), stream);
        const char escaped[4] = {'\\', static_cast<char>('0' + (c >> 6)), static_cast<char>('0' + ((c >> 3) & 7)),
                                 static_cast<char>('0' + (c & 7))};
        fwrite_unlocked(escaped, 1, sizeof escaped, stream);
        span = p + 1;
    }
    put(stream, span);
}

void NFSExportEntryWrite(FILE *stream, const exportent *record)
{
    if (!stream || !record)
        return;
    const int flags = record->flags;
    putChar(stream, '\t');
    put(stream, NFS_STR(record->hostname));
    putChar(stream, '(');
    put(stream, (flags & EXP_RO) ? "ro," : "rw,");
    put(stream, (flags & EXP_ASYNC) ? "async,no_wdelay," : "sync,no_wdelay,");
    if (flags & EXP_NOHIDE)
        put(stream, "nohide,");
    if (flags & EXP_CROSSMNT)
        put(stream, "crossmnt,");
    if (flags & EXP_INSECURE)
        put(stream, "insecure,");
    if (flags & EXP_ALL_SQUASH)
        put(stream, "all_squash,");
    else if (flags & EXP_ROOT_SQUASH)
        put(stream, "root_squash,");
    else
        put(stream, "no_root_squash,");
    if (!(flags & EXP_NO_SUBTREE_CHECK))
        put(stream, "subtree_check,");
    if (flags & EXP_INSECURE_LOCKS)
        put(stream, "insecure_locks,");
    /* The word of exports(5); the server's tools stop at any other. */
    if (flags & EXP_NOACL)
        put(stream, "no_acl,");
    if (flags & EXP_FSID) {
        put(stream, "fsid=");
        putInt(stream, record->fsid);
        putChar(stream, ',');
    }
    if (record->uuid) {
        put(stream, "fsid=");
        put(stream, record->uuid);
        putChar(stream, ',');
    }
    if (record->mountpoint) {
        put(stream, "mountpoint");
        if (*record->mountpoint) {
            putChar(stream, '=');
            put(stream, record->mountpoint);
        }
        putChar(stream, ',');
    }
    switch (record->fslocMethod) {
    case 0:
        break;
    case 1:
        put(stream, "refer=");
        put(stream, NFS_STR(record->fslocData));
        putChar(stream, ',');
        break;
    case 2:
        put(stream, "replicas=");
        put(stream, NFS_STR(record->fslocData));
        putChar(stream, ',');
        break;
    default:
        NFS_LOG("unknown fsloc method for %s:%s", NFS_STR(record->hostname), record->path);
        break;
    }
    putSecinfo(stream, record);
    if (record->squashUids)
        putIdRanges(stream, "squash_uids=", record->squashUids, record->squashUidCount);
    if (record->squashGids)
        putIdRanges(stream, "squash_gids=", record->squashGids, record->squashGidCount);
    put(stream, "anonuid=");
    putInt(stream, record->anonUid);
    put(stream, ",anongid=");
    putInt(stream, record->anonGid);
    putChar(stream, ')');
}

bool NFSExportClientsWrite(FILE *stream, const char *path, const NFSClientRuleExt *clients, int readOnly)
{
    if (!stream || !path) {
        NFS_LOG("bad parameters");
        return false;
    }
    NFSExportPathWrite(stream, path);
    for (const NFSClientRuleExt *client = clients; client; client = client->next) {
        exportent record;
        memset(&record, 0, sizeof record);
        const size_t len = strlen(client->client);
        std::unique_ptr<char, FreeDeleter> host(static_cast<char *>(malloc(len + 1)));
        if (!host) {
            NFS_LOG("Failed to allocate memory for: errno=%s", strerror(errno));
            NFS_ERR(ERR_NO_MEMORY);
            return false;
        }
        memcpy(host.get(), client->client, len + 1);
        record.hostname = host.get();
        fillRecord(&record, client, readOnly);
        NFSExportEntryWrite(stream, &record);
    }
    return true;
}

extern "C" int VEKONFSRuleSetByPath(const char *szFile, const char *szTarget, const NFSRuleExt *pRule)
{
    if (!szFile || !*szFile) {
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* /etc/exports_map is also keyed by GUID; its keys need not be share paths. */
    const bool volumeTarget = VEKONFSCheckPath(szTarget) == 1;
    if (!szTarget || !*szTarget || (!volumeTarget && strcmp(szFile, "/etc/exports_map") != 0) ||
        vekonfs::hasDotComponent(szTarget)) {
        NFS_LOG("Bad paramters: szTarget=%s", NFS_STR(szTarget));
        NFS_ERR(ERR_PARAM_INVALID);
        return -1;
    }
    /* A line without clients would export the path to every host: such a rule only removes. */
    if (pRule && !pRule->clients)
        pRule = nullptr;
    if (pRule && !ruleAcceptable(szTarget, volumeTarget, pRule))
        return -1;

    /* Only /etc/exports forces the clients of a read-only share to read-only. */
    int readOnly = 0;
    if (pRule && strcmp(szFile, "/etc/exports") == 0 && !shareIsReadOnly(pRule->path, &readOnly))
        return -1;

    char tempName[64];
    snprintf(tempName, sizeof tempName, "%sXXXXXX", szFile);
    /* Declared before the file so that it outlives the stream that uses it. */
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[kStreamBufferSize]);
    FILE *stream = VLIBCFileTempFileOpen(tempName);
    if (!stream) {
        NFS_LOG("failed to open %s, errno=%s", tempName, strerror(errno));
        return -1;
    }
    vekonfs::ReplaceFile file;
    file.adopt(stream, tempName);
    if (buffer)
        setvbuf(stream, buffer.get(), _IOFBF, kStreamBufferSize);

    bool written = copyOtherEntries(stream, szFile, szTarget, tempName);
    if (written && pRule) {
        const char *path = volumeTarget ? pRule->path : szTarget;
        written = NFSExportClientsWrite(stream, path, pRule->clients, readOnly);
    }
    if (written) {
        switch (file.commit(szFile)) {
        case vekonfs::ReplaceFile::kOk:
            return 0;
        case vekonfs::ReplaceFile::kWriteFailed:
            logWriteFailure(tempName, errno);
            break;
        case vekonfs::ReplaceFile::kRenameFailed:
            NFS_LOG("failed to rename %s to %s, errno=%s", tempName, szFile, strerror(errno));
            break;
        }
    }
    if (!file.discard())
        NFS_LOG("Failed to remove %s", tempName);
    return -1;
}
