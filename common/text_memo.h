/*
 * A memo of texts: what a pass made of one text (a printed option list, an
 * applied one), kept to be used again for the next one that is the same.
 * Tables repeat a few hundred distinct texts over many thousand entries,
 * so most are settled by one hash and one comparison.
 *
 * Entries are found by their hash over a power of two of slots, at most
 * half of which are used: when that many entries are kept, the memo starts
 * afresh. A slot holds its entry's hash, so that a search reads no entry
 * but the one it finds. Each entry is one block from malloc, an Entry
 * (trivial, as malloc leaves it) followed by its text. The memo keeps no
 * state between calls: a search that finds nothing hands the caller a
 * Probe, which the caller gives back to keep the entry it then makes. An
 * entry that cannot be had memory for is only not kept.
 */
#ifndef VEKONFS_COMMON_TEXT_MEMO_H
#define VEKONFS_COMMON_TEXT_MEMO_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <type_traits>

namespace vekonfs {

/* The multiplier of the memos' hashes: each step is (hash ^ value) * it. */
constexpr uint64_t kMemoHashMultiplier = 0x9E3779B97F4A7C15ull;

/* A hash's high half, which every step reaches, mixed into the low one. */
constexpr unsigned finishMemoHash(uint64_t h)
{
    h = (h ^ (h >> 32)) * kMemoHashMultiplier;
    return static_cast<unsigned>(h >> 32);
}

template <typename Entry> class TextMemo {
    static_assert(std::is_trivial_v<Entry>, "entries live in blocks from malloc");

public:
    struct Free {
        void operator()(Entry *e) const { free(e); }
    };
    /* An entry made for keep(), owned until it is kept. */
    using Made = std::unique_ptr<Entry, Free>;

    /* Where a search that found nothing ended: the hash, and the free slot
       that its entry takes. */
    struct Probe {
        unsigned hash;
        unsigned slot;
    };

    TextMemo() = default;
    TextMemo(const TextMemo &) = delete;
    TextMemo &operator=(const TextMemo &) = delete;
    ~TextMemo() { release(); }

    /* The kept entry with this hash for which same(entry) holds; null when
       there is none, with *probe filled for keep(). An entry found stays as
       it is until the next keep() or release(). */
    template <typename Same> const Entry *find(unsigned hash, Same same, Probe *probe) const
    {
        unsigned slot = hash % kSlots;
        for (; slots_[slot].entry; slot = (slot + 1) % kSlots) {
            if (slots_[slot].hash == hash && same(*slots_[slot].entry))
                return slots_[slot].entry;
        }
        *probe = {hash, slot};
        return nullptr;
    }

    /* A new entry with room for `textSize` bytes of text; null when there is no memory. */
    static Made make(size_t textSize) { return Made(static_cast<Entry *>(malloc(sizeof(Entry) + textSize))); }
    /* The text that follows an entry in its block. */
    static char *textOf(Entry *e) { return reinterpret_cast<char *>(e + 1); }
    static const char *textOf(const Entry *e) { return reinterpret_cast<const char *>(e + 1); }

    /* Keeps an entry for the search that gave `probe`; nothing else may be
       kept between the two. A full memo starts afresh first. */
    void keep(const Probe &probe, Made entry)
    {
        unsigned slot = probe.slot;
        if (count_ >= kMaxEntries) {
            release();
            slot = probe.hash % kSlots;
        }
        slots_[slot] = {probe.hash, entry.release()};
        ++count_;
    }

    /* Frees every entry. */
    void release()
    {
        for (Slot &slot : slots_) {
            free(slot.entry);
            slot = {};
        }
        count_ = 0;
    }

private:
    static constexpr unsigned kSlots = 1024;
    static constexpr unsigned kMaxEntries = kSlots / 2;

    struct Slot {
        unsigned hash;
        Entry *entry;
    };
    Slot slots_[kSlots] = {};
    unsigned count_ = 0;
};

} // namespace vekonfs

#endif
