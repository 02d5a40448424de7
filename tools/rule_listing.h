// The paths and clients of an export table, gathered in one pass over its
// records, and `rules list` printed from them as it goes.
#ifndef VEKONFS_TOOL_RULE_LISTING_H
#define VEKONFS_TOOL_RULE_LISTING_H

#include <stddef.h>

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace vekonfs::cli {

// Every path (or key) of a table with its clients, in the order of first
// appearance, in flat memory: the texts back to back in one buffer, the
// entries and the clients in two arrays, the entries found again through an
// open-addressed index of their paths. Each record costs one probe of the
// index (none when it continues the entry of the record before it).
class TableListing {
public:
    // One pass over the table; the result of eachRecord().
    int read(const std::string &table);

    const std::string &table() const { return table_; }
    size_t size() const { return entries_.size(); }
    std::string_view path(size_t entry) const { return text(entries_[entry].path); }
    // The longest path, in bytes.
    size_t widestPath() const { return widest_; }

    // Calls visit(client) for every client of the entry, in table order.
    template <typename Visit> void eachClient(size_t entry, Visit visit) const
    {
        for (size_t c = entries_[entry].first; c != kNone; c = clients_[c].next)
            visit(text(clients_[c].text));
    }

private:
    static constexpr size_t kNone = static_cast<size_t>(-1);
    struct Span {
        size_t offset;
        size_t size;
    };
    struct Entry {
        Span path;
        size_t hash;
        size_t first; // the first and the last of its clients
        size_t last;
    };
    struct Client {
        Span text;
        size_t next; // the entry's next client, or kNone
    };

    std::string_view text(Span s) const { return {texts_.data() + s.offset, s.size}; }
    Span keep(std::string_view s);
    size_t entryOf(std::string_view path);
    void add(std::string_view path, std::string_view client);
    void rehash(size_t slots);

    std::string table_;
    std::string texts_;
    std::vector<Entry> entries_;
    std::vector<Client> clients_;
    std::vector<size_t> slots_; // an entry's index plus one, or 0 for a free slot
    size_t previous_ = kNone;   // the entry of the record before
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
