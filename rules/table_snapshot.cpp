/* The snapshots of export tables' last passes, and the store that keeps them per table (see table_snapshot.h). */
/* Part of the readers: the unit whose lines a read logs. */
#define NFS_UNIT "nfs_rule_get"
#include "table_snapshot.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "nfs_dl_open_func.h"
#include "nfs_rule_get.h"

namespace vekonfs {

namespace {

uint32_t hashOf(const char *text)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (; *text; ++text)
        h = (h ^ static_cast<unsigned char>(*text)) * 0x100000001b3ull;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool before(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

/*
 * Whether the file's times are older than `start` by their granularity: a
 * change made after `start` then shows in them. The kernel stamps files
 * from a clock that advances in ticks, so a change just after `start` may
 * carry a time up to a tick before it; file systems that keep whole
 * seconds (times without a fraction) stamp up to two seconds before it.
 */
bool settledBefore(const struct stat &st, struct timespec start)
{
    struct timespec grain = {0, 10 * 1000 * 1000};
    struct timespec tick;
    if (st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0)
        grain = {2, 0};
    else if (clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 && before(grain, tick))
        grain = tick;
    struct timespec limit = {start.tv_sec - grain.tv_sec, start.tv_nsec - grain.tv_nsec};
    if (limit.tv_nsec < 0) {
        limit.tv_nsec += 1000 * 1000 * 1000;
        --limit.tv_sec;
    }
    return before(st.st_mtim, limit) && before(st.st_ctim, limit);
}

/* One table's kept snapshot. */
struct Kept {
    Kept *next;
    char *table;
    FileIdentity id;
    FileIdentity parser; /* the parser that read it */
    /* Null where a pass read this version of the table but kept no index:
       the next pass of the same version makes one, unless `noIndex` (it
       would pass the cap, or memory ran out making it). */
    const TableIndex *index;
    bool noIndex;
    size_t bytes;
    uint64_t age;
};

/* Taken across fork() (see snapshotsBeforeFork), so that the child gets the store whole. */
pthread_rwlock_t storeLock = PTHREAD_RWLOCK_INITIALIZER;
Kept *kept = nullptr;
size_t keptBytes = 0;
uint64_t keptAges = 0;

class StoreHold {
public:
    explicit StoreHold(bool write)
    {
        if (write)
            pthread_rwlock_wrlock(&storeLock);
        else
            pthread_rwlock_rdlock(&storeLock);
    }
    ~StoreHold() { pthread_rwlock_unlock(&storeLock); }
    StoreHold(const StoreHold &) = delete;
    StoreHold &operator=(const StoreHold &) = delete;
};


/* The link that points at the snapshot of `table`, or at the list's end; the store is held. */
Kept **findKept(const char *table)
{
    Kept **link = &kept;
    while (*link && strcmp((*link)->table, table) != 0)
        link = &(*link)->next;
    return link;
}

/* Drops the snapshot *link points at; the store is held for writing. */
void dropKept(Kept **link)
{
    Kept *gone = *link;
    *link = gone->next;
    keptBytes -= gone->bytes;
    if (gone->index)
        gone->index->drop();
    free(gone->table);
    free(gone);
}

/* Keeps `index` (null: only that this version was read) as the snapshot of `table`, within the caps; drops
   what it replaces. */
void store(const char *table, const FileIdentity &id, const FileIdentity &parser, const TableIndex *index,
           bool noIndex)
{
    const size_t bytes = (index ? index->bytes() : 0) + strlen(table) + 1 + sizeof(Kept);
    Kept *entry = bytes <= kTableCap ? static_cast<Kept *>(malloc(sizeof(Kept))) : nullptr;
    char *name = entry ? strdup(table) : nullptr;
    StoreHold hold(true);
    if (Kept **old = findKept(table); *old)
        dropKept(old);
    if (!name) {
        free(entry);
        return;
    }
    while (kept && keptBytes + bytes > kTotalCap) {
        Kept **oldest = &kept;
        for (Kept **link = &kept; *link; link = &(*link)->next)
            if ((*link)->age < (*oldest)->age)
                oldest = link;
        dropKept(oldest);
    }
    if (index)
        index->hold();
    *entry = {kept, name, id, parser, index, noIndex, bytes, ++keptAges};
    kept = entry;
    keptBytes += bytes;
}

/* Whether a pass of this parser read this version of `table` before and an index of it may be made. */
bool readBefore(const char *table, const FileIdentity &id, const FileIdentity &parser)
{
    StoreHold hold(false);
    const Kept *k = *findKept(table);
    return k && !k->noIndex && k->id == id && k->parser == parser;
}

} // namespace

TableIndex::~TableIndex()
{
    free(text_);
    free(records_);
    free(slots_);
}

void TableIndex::drop() const
{
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

bool TableIndex::grow(void **block, size_t *capacity, size_t need, size_t unit)
{
    if (need <= *capacity)
        return true;
    size_t grown = *capacity < 256 ? 256 : *capacity;
    while (grown < need)
        grown *= 2;
    void *p = realloc(*block, grown * unit);
    if (!p)
        return false;
    *block = p;
    *capacity = grown;
    return true;
}

bool TableIndex::appendText(const char *text, size_t length, uint32_t *offset)
{
    if (textSize_ + length + 1 > UINT32_MAX ||
        !grow(reinterpret_cast<void **>(&text_), &textCapacity_, textSize_ + length + 1, 1))
        return false;
    memcpy(text_ + textSize_, text, length + 1);
    *offset = static_cast<uint32_t>(textSize_);
    textSize_ += length + 1;
    return true;
}

uint32_t TableIndex::slotOf(const char *path, uint32_t hash, bool *found) const
{
    uint32_t slot = hash & (slotCount_ - 1);
    for (; slots_[slot].head; slot = (slot + 1) & (slotCount_ - 1)) {
        const Slot &s = slots_[slot];
        if (s.hash == hash && strcmp(text_ + records_[s.head - 1].path, path) == 0) {
            *found = true;
            return slot;
        }
    }
    *found = false;
    return slot;
}

bool TableIndex::rehash()
{
    const uint32_t count = slotCount_ ? slotCount_ * 2 : 1024;
    auto *slots = static_cast<Slot *>(calloc(count, sizeof(Slot)));
    if (!slots)
        return false;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        if (!slots_[i].head)
            continue;
        uint32_t slot = slots_[i].hash & (count - 1);
        while (slots[slot].head)
            slot = (slot + 1) & (count - 1);
        slots[slot] = slots_[i];
    }
    free(slots_);
    slots_ = slots;
    slotCount_ = count;
    return true;
}

bool TableIndex::add(const char *path, const char *host, const NFSClientRuleExt &fields, size_t cap)
{
    if (count_ + 1 >= kNone || (2 * (paths_ + 1) > slotCount_ && !rehash()) ||
        !grow(reinterpret_cast<void **>(&records_), &recordCapacity_, count_ + 1, sizeof(IndexedRecord)))
        return false;
    const uint32_t hash = hashOf(path);
    bool found = false;
    const uint32_t slot = slotOf(path, hash, &found);
    IndexedRecord &r = records_[count_];
    if (found)
        r.path = records_[slots_[slot].head - 1].path;
    else if (!appendText(path, strlen(path), &r.path))
        return false;
    if (!appendText(host, strlen(host), &r.host))
        return false;
    r.nextSame = kNone;
    r.first = !found;
    for (size_t i = 0; i < kClientFieldCount; ++i)
        r.field[i] = static_cast<signed char>(fields.*kClientFields[i]);
    Slot &s = slots_[slot];
    if (found) {
        records_[s.tail].nextSame = count_;
        s.tail = count_;
        ++s.size;
    } else {
        s = {count_ + 1, count_, 1, hash};
        ++paths_;
    }
    if (s.size > mostPerPath_)
        mostPerPath_ = s.size;
    ++count_;
    return bytes() <= cap;
}

void TableIndex::seal()
{
    if (void *p = realloc(text_, textSize_ ? textSize_ : 1)) {
        text_ = static_cast<char *>(p);
        textCapacity_ = textSize_;
    }
    if (void *p = count_ ? realloc(records_, count_ * sizeof(IndexedRecord)) : nullptr) {
        records_ = static_cast<IndexedRecord *>(p);
        recordCapacity_ = count_;
    }
}

uint32_t TableIndex::find(const char *target) const
{
    if (!slotCount_)
        return kNone;
    bool found = false;
    const uint32_t slot = slotOf(target, hashOf(target), &found);
    return found ? slots_[slot].head - 1 : kNone;
}

size_t TableIndex::bytes() const
{
    /* What the index holds; a pass may hold up to twice that while it grows, until seal(). */
    return sizeof *this + textSize_ + count_ * sizeof(IndexedRecord) + slotCount_ * sizeof(Slot);
}

IndexRef &IndexRef::operator=(IndexRef &&other) noexcept
{
    if (this != &other) {
        if (index_)
            index_->drop();
        index_ = other.index_;
        other.index_ = nullptr;
    }
    return *this;
}

IndexRef::~IndexRef()
{
    if (index_)
        index_->drop();
}

bool lendSnapshot(const char *table, void (*use)(const TableIndex &index, void *context), void *context)
{
    FileIdentity id, parser;
    struct stat st;
    if (!fileIdentity(table, &id, &st) || !fileIdentity(kParserPath, &parser, &st))
        return false;
    {
        StoreHold hold(false);
        Kept *k = *findKept(table);
        if (!k)
            return false;
        if (k->id == id && k->parser == parser) {
            if (!k->index)
                return false;
            use(*k->index, context);
            return true;
        }
    }
    /* The table has changed: its snapshot goes, unless a newer one took its place meanwhile. */
    StoreHold hold(true);
    if (Kept **link = findKept(table); *link && !((*link)->id == id && (*link)->parser == parser))
        dropKept(link);
    return false;
}

IndexRef snapshotOf(const char *table)
{
    IndexRef ref;
    withSnapshot(table, [&](const TableIndex &index) {
        index.hold();
        ref = IndexRef(&index);
    });
    return ref;
}

void snapshotsBeforeFork() { pthread_rwlock_wrlock(&storeLock); }
void snapshotsAfterFork(bool child)
{
    /* The child's thread has another id than the one that took the lock: it gets the lock anew. */
    if (child)
        pthread_rwlock_init(&storeLock, nullptr);
    else
        pthread_rwlock_unlock(&storeLock);
}

void forgetSnapshot(const char *table)
{
    StoreHold hold(true);
    if (Kept **link = findKept(table); *link)
        dropKept(link);
}

SnapshotPass::SnapshotPass(const char *table, bool whole) : table_(table), whole_(whole)
{
    clock_gettime(CLOCK_REALTIME, &start_);
    struct stat st;
    mayKeep_ =
        fileIdentity(kParserPath, &parser_, &st) && fileIdentity(table, &before_, &st) && settledBefore(st, start_);
    /* A read of one share makes an index only when an earlier pass read this same version of the table:
       making it costs about a pass again, which a table read once (a tool's one call) should not pay. */
    if (whole_ || (mayKeep_ && readBefore(table, before_, parser_)))
        index_ = new (std::nothrow) TableIndex;
}

SnapshotPass::~SnapshotPass()
{
    if (index_)
        index_->drop();
}

bool SnapshotPass::add(const exportent &record)
{
    if (!index_)
        return true;
    NFSClientRuleExt fields;
    const char *client = readClient(record, &fields);
    if (index_->add(record.path, client, fields, whole_ ? SIZE_MAX : kTableCap))
        return true;
    /* Beyond the cap, or out of memory: this pass keeps no snapshot, nor makes a later one of this version. */
    index_->drop();
    index_ = nullptr;
    dropped_ = true;
    return !whole_;
}

void SnapshotPass::keep(int reported)
{
    FileIdentity after, parser;
    struct stat st;
    if (!mayKeep_ || reported != 0 || !fileIdentity(table_, &after, &st) || after != before_ ||
        !fileIdentity(kParserPath, &parser, &st) || parser != parser_)
        return;
    /* Without an index (beyond the cap, out of memory, or not made) the store notes that this version was read. */
    if (index_)
        index_->seal();
    store(table_, after, parser, index_, dropped_);
}

IndexRef SnapshotPass::take()
{
    IndexRef ref(index_);
    index_ = nullptr;
    return ref;
}

} // namespace vekonfs
