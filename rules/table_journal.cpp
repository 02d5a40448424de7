/*
 * The journal of a change of several export tables, and the recovery of a
 * change that died half-way (see table_journal.h).
 *
 * The record is text, one line per table after a header line:
 *     TABLE <tab> NEW FILE <tab> NEW FILE'S INODE <tab> KEPT OLD FILE or "-"
 * and a last line "end". The inode tells, after a crash, whether the table
 * is already the new file (installed), whether the new file still waits
 * under its temporary name (pending), or whether it is gone (lost).
 */
#define NFS_UNIT "nfs_table_journal"

#include "table_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_lock.h"
#include "log.h"
#include "nfs_internal_lib.h"
#include "parent_directory.h"
#include "replace_file.h"

namespace vekonfs {

namespace {

thread_local int settledDepth = 0;

const char *const kTables[] = {kExportsTable, kVekoTable, kMapTable};
constexpr int kTableCount = 3;
constexpr char kHeader[] = "vekonfs table journal";
constexpr size_t kRecordSize = 1024;

/* One table of a journal as read back. */
struct Recorded {
    const char *table = nullptr;
    char newFile[ReplaceFile::kNameSize] = "";
    char kept[KeptFile::kNameSize] = "";
    unsigned long long inode = 0;
};

enum class Probe { kNone, kRunning, kInterrupted, kUnreadable };

/* The whole file, for the change's lock. */
struct flock wholeFile()
{
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return lock;
}

/*
 * Opens the journal and asks whether a running change holds its lock. The
 * lock is a record lock (fcntl), which a forked child does not inherit: a
 * change whose process died is seen as dead even while a child lives on.
 * Within one process the parser lock keeps a change and a pass apart.
 */
Probe probe(Descriptor *fd)
{
    fd->reset(open(kTableJournal, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    if (!*fd)
        return errno == ENOENT ? Probe::kNone : Probe::kUnreadable;
    struct flock lock = wholeFile();
    if (fcntl(fd->get(), F_GETLK, &lock) != 0)
        return Probe::kUnreadable;
    return lock.l_type == F_UNLCK ? Probe::kInterrupted : Probe::kRunning;
}

const char *knownTable(const char *name)
{
    for (const char *table : kTables)
        if (strcmp(name, table) == 0)
            return table;
    return nullptr;
}

/* Whether the name can be the table's temporary name: the table and six characters, in its directory. */
bool isTemporaryOf(const char *name, const char *table)
{
    const size_t length = strlen(table);
    return strncmp(name, table, length) == 0 && strlen(name) == length + 6 && !strchr(name + length, '/');
}

/* Reads the journal; the count of tables, or -1 when it is not a complete record of this library's. */
int readRecord(int fd, Recorded *out)
{
    char text[kRecordSize + 1];
    size_t size = 0;
    for (ssize_t n; size < kRecordSize && (n = read(fd, text + size, kRecordSize - size)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        size += static_cast<size_t>(n);
    }
    text[size] = '\0';
    char *save = nullptr;
    char *line = strtok_r(text, "\n", &save);
    if (!line || strcmp(line, kHeader) != 0)
        return -1;
    int count = 0;
    while ((line = strtok_r(nullptr, "\n", &save))) {
        if (strcmp(line, "end") == 0)
            return count > 0 ? count : -1;
        char table[64], newFile[64], kept[64];
        unsigned long long inode = 0;
        if (count == kTableCount || sscanf(line, "%63[^\t]\t%63[^\t]\t%llu\t%63[^\t]", table, newFile, &inode, kept) != 4)
            return -1;
        Recorded &entry = out[count++];
        entry.table = knownTable(table);
        char keptName[KeptFile::kNameSize];
        if (!entry.table || !isTemporaryOf(newFile, entry.table) || !KeptFile::nameOf(entry.table, keptName) ||
            (strcmp(kept, "-") != 0 && strcmp(kept, keptName) != 0))
            return -1;
        snprintf(entry.newFile, sizeof entry.newFile, "%s", newFile);
        snprintf(entry.kept, sizeof entry.kept, "%s", strcmp(kept, "-") == 0 ? "" : kept);
        entry.inode = inode;
    }
    return -1;
}

bool hasInode(const char *name, unsigned long long inode)
{
    struct stat st;
    return lstat(name, &st) == 0 && static_cast<unsigned long long>(st.st_ino) == inode;
}

/* Removes a name that may already be gone; false (logged) when it stays. */
bool removeName(const char *name)
{
    if (unlink(name) == 0 || errno == ENOENT)
        return true;
    NFS_LOG("Failed to remove %s", name);
    return false;
}

/* The tables of the record, for the log line. */
void listTables(const Recorded *entries, int count, char *out, size_t size)
{
    out[0] = '\0';
    for (int i = 0; i < count; ++i)
        snprintf(out + strlen(out), size - strlen(out), "%s%s", i ? ", " : "", entries[i].table);
}

/* Puts the recorded change in order: finishes it when no new file is lost, else undoes it. */
bool recover(const Recorded *entries, int count)
{
    bool installed[kTableCount], pending[kTableCount], forward = true;
    for (int i = 0; i < count; ++i) {
        installed[i] = hasInode(entries[i].table, entries[i].inode);
        pending[i] = !installed[i] && hasInode(entries[i].newFile, entries[i].inode);
        forward = forward && (installed[i] || pending[i]);
    }
    bool done = true;
    if (forward) {
        for (int i = 0; i < count && done; ++i) {
            if (pending[i] && rename(entries[i].newFile, entries[i].table) != 0) {
                NFS_LOG("failed to rename %s to %s, errno=%s", entries[i].newFile, entries[i].table, strerror(errno));
                done = false;
            }
        }
    } else {
        /* The old tables come back in the reverse order of the renames. */
        for (int i = count - 1; i >= 0 && done; --i) {
            if (!installed[i])
                continue;
            if (!entries[i].kept[0]) {
                done = removeName(entries[i].table); /* the change made the table */
            } else if (rename(entries[i].kept, entries[i].table) != 0) {
                NFS_LOG("failed to rename %s to %s, errno=%s", entries[i].kept, entries[i].table, strerror(errno));
                done = false;
            }
        }
    }
    syncParentDirectory(kTableJournal);
    for (int i = 0; i < count && done; ++i) {
        done = (forward || !pending[i] || removeName(entries[i].newFile)) &&
               (!entries[i].kept[0] || removeName(entries[i].kept));
    }
    done = done && removeName(kTableJournal);
    syncParentDirectory(kTableJournal);
    char tables[128];
    listTables(entries, count, tables, sizeof tables);
    if (!done) {
        NFS_LOG("Failed to recover the interrupted change of %s recorded in %s: export tables left inconsistent",
                tables, kTableJournal);
        NFS_ERR(ERR_TABLES_INCONSISTENT);
        return false;
    }
    if (forward)
        NFS_LOG("Finished the interrupted change of %s recorded in %s", tables, kTableJournal);
    else
        NFS_LOG("Undid the interrupted change of %s recorded in %s", tables, kTableJournal);
    return true;
}

bool unreadable()
{
    NFS_LOG("Failed to read %s, errno=%s: export tables left as they are", kTableJournal, strerror(errno ? errno : EINVAL));
    NFS_ERR(ERR_TABLES_INCONSISTENT);
    return false;
}

} // namespace

bool StepJournal::record(const JournalEntry *entries, int count)
{
    char temp[sizeof kTableJournal + 6];
    snprintf(temp, sizeof temp, "%sXXXXXX", kTableJournal);
    Descriptor fd(mkostemp(temp, O_CLOEXEC));
    if (!fd) {
        NFS_LOG("failed to open %s, errno=%s", temp, strerror(errno));
        return false;
    }
    char text[kRecordSize];
    int length = snprintf(text, sizeof text, "%s\n", kHeader);
    const struct flock lock = wholeFile();
    bool made = fchmod(fd.get(), 0644) == 0 && fcntl(fd.get(), F_SETLK, &lock) == 0;
    for (int i = 0; i < count && made; ++i) {
        struct stat st;
        made = lstat(entries[i].newFile, &st) == 0;
        if (made)
            length += snprintf(text + length, sizeof text - length, "%s\t%s\t%llu\t%s\n", entries[i].table,
                               entries[i].newFile, static_cast<unsigned long long>(st.st_ino),
                               entries[i].kept ? entries[i].kept : "-");
    }
    length += snprintf(text + length, sizeof text - length, "end\n");
    made = made && length < static_cast<int>(sizeof text);
    for (int written = 0; made && written < length;) {
        const ssize_t n = write(fd.get(), text + written, length - written);
        made = n > 0 || (n < 0 && errno == EINTR);
        written += n > 0 ? static_cast<int>(n) : 0;
    }
    made = made && fsync(fd.get()) == 0;
    if (!made) {
        NFS_LOG("failed to write %s, errno=%s", temp, strerror(errno ? errno : EIO));
        unlink(temp);
        return false;
    }
    if (rename(temp, kTableJournal) != 0) {
        NFS_LOG("failed to rename %s to %s, errno=%s", temp, kTableJournal, strerror(errno));
        unlink(temp);
        return false;
    }
    /* The record, the kept names and the new files all reach the disk before any table is renamed. */
    syncParentDirectory(kTableJournal);
    fd_.reset(fd.release());
    return true;
}

bool StepJournal::remove()
{
    if (!fd_)
        return true;
    const bool removed = removeName(kTableJournal);
    syncParentDirectory(kTableJournal);
    fd_.reset();
    return removed;
}

bool settleTables(int held)
{
    if (SettledTables::active() || (access(kTableJournal, F_OK) != 0 && errno == ENOENT))
        return true;
    {
        /* A reader does not wait for the locks of a change that runs. */
        Descriptor fd;
        const Probe seen = probe(&fd);
        if (seen == Probe::kNone || seen == Probe::kRunning)
            return true;
    }
    FileLockSet locks;
    const char *unlocked = nullptr;
    if (held < kTableCount && !locks.acquire(kTables + held, kTableCount - held, &unlocked)) {
        NFS_LOG("failed to lock %s, errno=%s", unlocked, strerror(errno));
        NFS_ERR(ERR_TABLES_INCONSISTENT);
        return false;
    }
    Descriptor fd;
    switch (probe(&fd)) {
    case Probe::kNone: /* recovered meanwhile */
    case Probe::kRunning:
        return true;
    case Probe::kUnreadable:
        return unreadable();
    case Probe::kInterrupted:
        break;
    }
    Recorded entries[kTableCount];
    errno = 0;
    const int count = readRecord(fd.get(), entries);
    if (count < 0)
        return unreadable();
    return recover(entries, count);
}

bool interruptedChange()
{
    if (access(kTableJournal, F_OK) != 0 && errno == ENOENT)
        return false;
    Descriptor fd;
    return probe(&fd) == Probe::kInterrupted;
}

SettledTables::SettledTables() { ++settledDepth; }
SettledTables::~SettledTables() { --settledDepth; }
bool SettledTables::active() { return settledDepth > 0; }

} // namespace vekonfs
