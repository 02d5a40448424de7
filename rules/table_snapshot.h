/*
 * The snapshot of an export table's last pass: every record's path, client
 * and flag fields, grouped by path, kept per table so that a read of a
 * table that has not changed since needs no pass (and no parser lock). A
 * read of one share makes it on the second pass over the same version of
 * the table (the first only notes the version), so that a process that
 * reads a table once pays for a pass alone.
 *
 * A snapshot is trusted only while the table's identity (device, inode,
 * size, modification and change times) is what it was when the pass read
 * it, and the parser's file is the one that read it. It is never kept for a table whose times are not older than the
 * pass's start by the granularity of file times (a change racing with the
 * pass could then leave them as they were), nor for a pass in which the
 * parser logged a line, since a read from the snapshot would log nothing.
 * Memory is bounded: a table whose snapshot would pass kTableCap keeps
 * none, and all snapshots together stay under kTotalCap, the oldest going
 * first.
 */
#ifndef VEKONFS_RULES_TABLE_SNAPSHOT_H
#define VEKONFS_RULES_TABLE_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>

#include "file_identity.h"
#include "vekonfs.h"

namespace vekonfs {

inline constexpr size_t kTableCap = 16u << 20;
inline constexpr size_t kTotalCap = 48u << 20;

/* The client fields a record reads as, everything of a node but its text and link. */
inline constexpr int NFSClientRuleExt::*kClientFields[] = {
    &NFSClientRuleExt::writable, &NFSClientRuleExt::squash,   &NFSClientRuleExt::sync,
    &NFSClientRuleExt::insecure, &NFSClientRuleExt::crossmnt, &NFSClientRuleExt::secKrb5,
    &NFSClientRuleExt::secKrb5i, &NFSClientRuleExt::secKrb5p, &NFSClientRuleExt::secSys,
};
inline constexpr size_t kClientFieldCount = sizeof kClientFields / sizeof kClientFields[0];

/* One record of a table: offsets of its path and host texts, the next record of the same path. */
struct IndexedRecord {
    uint32_t path;
    uint32_t host;
    uint32_t nextSame;
    bool first; /* the first record of its path */
    signed char field[kClientFieldCount];
};

/* A table's records grouped by path; made by a pass, then only read. */
class TableIndex {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    TableIndex() = default;
    TableIndex(const TableIndex &) = delete;
    TableIndex &operator=(const TableIndex &) = delete;
    ~TableIndex();

    /* Adds one record with its client's fields; false when it would pass `cap` bytes or memory
       runs out, and then the index is only to be dropped. */
    bool add(const char *path, const char *host, const NFSClientRuleExt &fields, size_t cap);
    /* Gives back the room that growing left unused. */
    void seal();

    /* The first record whose path is `target`, or kNone. */
    uint32_t find(const char *target) const;
    uint32_t count() const { return count_; }
    const IndexedRecord &record(uint32_t i) const { return records_[i]; }
    const char *text(uint32_t offset) const { return text_ + offset; }
    /* The most records any one path has. */
    uint32_t mostPerPath() const { return mostPerPath_; }
    size_t bytes() const;

    /* Shared ownership for the readers that hold it across a lock; the store holds one. */
    void hold() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void drop() const;

private:
    struct Slot {
        uint32_t head; /* record index + 1; 0 for a free slot */
        uint32_t tail;
        uint32_t size;
        uint32_t hash;
    };
    bool grow(void **block, size_t *capacity, size_t need, size_t unit);
    bool rehash();
    uint32_t slotOf(const char *path, uint32_t hash, bool *found) const;
    bool appendText(const char *text, size_t length, uint32_t *offset);

    char *text_ = nullptr;
    size_t textSize_ = 0, textCapacity_ = 0;
    IndexedRecord *records_ = nullptr;
    uint32_t count_ = 0;
    size_t recordCapacity_ = 0;
    Slot *slots_ = nullptr;
    uint32_t slotCount_ = 0, paths_ = 0;
    uint32_t mostPerPath_ = 0;
    /* On a line of its own: the readers read the fields above from every thread. */
    alignas(64) mutable std::atomic<int> refs_{1};
};

/* A counted hold on an index; empty when there is none. */
class IndexRef {
public:
    IndexRef() = default;
    explicit IndexRef(const TableIndex *index) : index_(index) {}
    IndexRef(const IndexRef &) = delete;
    IndexRef &operator=(const IndexRef &) = delete;
    IndexRef(IndexRef &&other) noexcept : index_(other.index_) { other.index_ = nullptr; }
    IndexRef &operator=(IndexRef &&other) noexcept;
    ~IndexRef();
    const TableIndex *get() const { return index_; }
    const TableIndex *operator->() const { return index_; }
    explicit operator bool() const { return index_ != nullptr; }

private:
    const TableIndex *index_ = nullptr;
};

/*
 * A pass over a table that may leave a snapshot: the time it started and
 * the table as it was then. building() tells whether the pass fills an
 * index: always for a caller that needs it whole, otherwise from the
 * second pass over the same version of the table on. keep() after the pass
 * keeps it, or notes that this version was read, when it may be trusted.
 */
class SnapshotPass {
public:
    /* `whole`: the caller needs the index even when it cannot be kept. */
    SnapshotPass(const char *table, bool whole);
    SnapshotPass(const SnapshotPass &) = delete;
    SnapshotPass &operator=(const SnapshotPass &) = delete;
    ~SnapshotPass();

    /* Whether the pass fills an index. */
    bool building() const { return index_ != nullptr; }
    /* Adds one record; false when the index must be whole and memory ran out. */
    bool add(const exportent &record);
    /* After a pass read to its end with `reported` parser lines (-1: unknown): keeps the index when it may be. */
    void keep(int reported);
    /* The index the pass made, held for the caller; empty when it made none. */
    IndexRef take();

private:
    const char *table_;
    bool whole_;
    bool mayKeep_ = false;
    bool dropped_ = false;
    struct timespec start_ = {};
    FileIdentity before_;
    FileIdentity parser_;
    TableIndex *index_ = nullptr;
};

/* The kept snapshot of `table` when the file is still the one it was made from; empty otherwise. */
IndexRef snapshotOf(const char *table);
/*
 * The same, lent to use(index) under the store's read lock, which the
 * readers of one share take instead of a hold (a hold is a write that all
 * reader threads would share). False, with use not called, without one.
 */
bool lendSnapshot(const char *table, void (*use)(const TableIndex &index, void *context), void *context);
template <typename Use> bool withSnapshot(const char *table, Use use)
{
    return lendSnapshot(table, [](const TableIndex &index, void *u) { (*static_cast<Use *>(u))(index); }, &use);
}
/* Forgets the snapshot of `table`, which this process has just replaced. */
void forgetSnapshot(const char *table);

/*
 * Called by the parser lock's fork handlers: before fork() once no pass of
 * the library runs any more (a pass may keep its snapshot as it ends), and
 * after it in parent and child, so that the child gets every snapshot
 * whole. The store is held only for short steps that wait for nothing.
 */
void snapshotsBeforeFork();
void snapshotsAfterFork(bool child);

} // namespace vekonfs

#endif
