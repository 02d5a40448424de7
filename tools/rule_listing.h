// The paths and clients of an export table, gathered in one pass over its
// records, and `rules list` printed from them as it goes.
#ifndef VEKONFS_TOOL_RULE_LISTING_H
#define VEKONFS_TOOL_RULE_LISTING_H

#include <stddef.h>
#include <stdint.h>

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vekonfs::cli {

// Every path (or key) of a table with its clients, in the order of first
// appearance, in flat memory: the texts back to back in large blocks, the
// paths and the runs of clients (the records of a line, normally) in two
// arrays, the paths found again through an open-addressed index. A record
// costs one probe of the index, none when it continues the line before.
class TableListing {
public:
    // One pass over the table; the result of eachRecord(), or EOVERFLOW
    // for a table of more records than the listing can number.
    int read(const std::string &table);

    const std::string &table() const { return table_; }
    size_t size() const { return entries_.size(); }
    std::string_view path(size_t entry) const { return {entries_[entry].path, entries_[entry].pathSize}; }
    // The longest path, in bytes.
    size_t widestPath() const { return widest_; }

    // Calls visit(client) for every client of the entry, in table order.
    template <typename Visit> void eachClient(size_t entry, Visit visit) const
    {
        for (uint32_t r = entries_[entry].firstRun; r != kNone; r = runs_[r].next) {
            const char *client = runs_[r].first;
            for (uint32_t c = 0; c < runs_[r].count; ++c) {
                const std::string_view text(client);
                visit(text);
                client += text.size() + 1;
            }
        }
    }

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Entry {
        const char *path;
        uint32_t pathSize;
        uint32_t hash;
        uint32_t firstRun;
        uint32_t lastRun;
    };
    // Clients of one entry kept one after another, each ending in a NUL.
    struct Run {
        const char *first;
        uint32_t count;
        uint32_t next; // the entry's next run, or kNone
    };

    bool add(std::string_view path, const char *client);
    uint32_t entryOf(std::string_view path);
    void rehash(size_t slots);
    char *keep(const char *text, size_t size);

    std::string table_;
    // The texts, in blocks that never move, so that a growing table is never
    // copied (nor held twice while it is).
    std::vector<std::unique_ptr<char[]>> blocks_;
    char *free_ = nullptr; // the unused end of the last block
    size_t left_ = 0;

    std::vector<Entry> entries_;
    std::vector<Run> runs_;
    std::vector<uint32_t> slots_; // an entry's index plus one, or 0 for a free slot
    uint32_t previous_ = kNone;   // the entry of the record before
    size_t widest_ = 0;
};

// The text form of one table: its name, then a table of its paths with
// their clients (or "(no entries)").
void printListing(std::ostream &out, const TableListing &listing);

// The JSON document of the tables: {"tables": [{"table", "entries":
// [{"path", "clients"}]}]}, laid out as printJson() lays it out.
void printListingJson(std::ostream &out, const std::vector<TableListing> &listings);

} // namespace vekonfs::cli

#endif
