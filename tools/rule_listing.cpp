#include "rule_listing.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <ostream>

#include "rule_tables.h"
#include "tool.h"

namespace vekonfs::cli {

int TableListing::read(const std::string &table)
{
    table_ = table;
    bool numbered = true;
    int result = eachRecord(table, [&](const exportent &record) {
        numbered = numbered && add(record.path, record.hostname ? record.hostname : "");
    });
    return result == 0 && !numbered ? EOVERFLOW : result;
}

char *TableListing::keep(const char *text, size_t size)
{
    constexpr size_t kBlock = 1 << 20;
    if (size > left_ || !free_) {
        left_ = std::max(kBlock, size);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(left_));
        free_ = blocks_.back().get();
    }
    char *kept = static_cast<char *>(memcpy(free_, text, size));
    free_ += size;
    left_ -= size;
    return kept;
}

bool TableListing::add(std::string_view path, const char *client)
{
    // Indexes stay below kNone, the slots' indexes plus one too.
    if (entries_.size() >= kNone - 1 || runs_.size() >= kNone - 1)
        return false;
    const size_t size = strlen(client) + 1;
    const bool sameLine = previous_ != kNone && path == this->path(previous_);
    // The records of a line share their path, and their clients one run
    // while the block holding it has room.
    if (sameLine && size <= left_) {
        ++runs_[entries_[previous_].lastRun].count;
        keep(client, size);
        return true;
    }
    const uint32_t e = sameLine ? previous_ : entryOf(path);
    const uint32_t r = static_cast<uint32_t>(runs_.size());
    runs_.push_back({keep(client, size), 1, kNone});
    Entry &entry = entries_[e];
    if (entry.lastRun == kNone)
        entry.firstRun = r;
    else
        runs_[entry.lastRun].next = r;
    entry.lastRun = r;
    previous_ = e;
    return true;
}

uint32_t TableListing::entryOf(std::string_view path)
{
    if (2 * (entries_.size() + 1) > slots_.size())
        rehash(std::max<size_t>(64, 2 * slots_.size()));
    const uint32_t hash = static_cast<uint32_t>(std::hash<std::string_view>{}(path));
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0) {
            entries_.push_back(
                {keep(path.data(), path.size()), static_cast<uint32_t>(path.size()), hash, kNone, kNone});
            widest_ = std::max(widest_, path.size());
            slots_[i] = static_cast<uint32_t>(entries_.size());
            return slots_[i] - 1;
        }
        const uint32_t e = slots_[i] - 1;
        if (entries_[e].hash == hash && this->path(e) == path)
            return e;
    }
}

// A power of two at least twice the entries, so that probes stay short.
void TableListing::rehash(size_t slots)
{
    slots_.assign(slots, 0);
    const size_t mask = slots - 1;
    for (size_t e = 0; e < entries_.size(); ++e) {
        size_t i = entries_[e].hash & mask;
        while (slots_[i] != 0)
            i = (i + 1) & mask;
        slots_[i] = static_cast<uint32_t>(e + 1);
    }
}

namespace {

// Output gathered into blocks, so that a listing of any size costs few
// writes and never more memory than a block.
class Sink {
public:
    explicit Sink(std::ostream &out) : out_(out) { block_.reserve(kBlock + kBlock / 4); }
    ~Sink() { flush(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    Sink &operator<<(std::string_view text)
    {
        block_.append(text);
        if (block_.size() >= kBlock)
            flush();
        return *this;
    }
    void spaces(size_t count) { block_.append(count, ' '); }

private:
    void flush()
    {
        out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
        block_.clear();
    }

    static constexpr size_t kBlock = 64 * 1024;
    std::ostream &out_;
    std::string block_;
};

// A text as a JSON string, byte for byte as printJson() writes it: plain
// ASCII (nearly every path and client) is quoted here, anything that needs
// escaping or UTF-8 checking goes through the JSON library.
void quoted(Sink &sink, std::string_view text)
{
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        const unsigned char b = static_cast<unsigned char>(c);
        return b >= 0x20 && b < 0x7f && c != '"' && c != '\\';
    });
    if (plain)
        sink << "\"" << text << "\"";
    else
        sink << Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A JSON array at this indent, laid out as printJson() lays it out.
// items(write) calls write(item) for each item in turn; item(indent)
// writes the item after its own indent.
template <typename Items> void array(Sink &sink, const std::string &indent, Items items)
{
    const std::string inner = indent + "  ";
    bool any = false;
    items([&](auto item) {
        sink << (any ? ",\n" : "[\n") << inner;
        any = true;
        item(inner);
    });
    if (any)
        sink << "\n" << indent << "]";
    else
        sink << "[]";
}

} // namespace

void printListing(std::ostream &out, const TableListing &listing)
{
    Sink sink(out);
    sink << listing.table() << "\n";
    if (listing.size() == 0) {
        sink << "  (no entries)\n";
        return;
    }
    const std::string_view heading = "PATH";
    const size_t width = std::max(listing.widestPath(), heading.size());
    auto pathColumn = [&](std::string_view path) {
        sink << "  " << path;
        sink.spaces(width - path.size() + 2);
    };
    pathColumn(heading);
    sink << "CLIENTS\n";
    for (size_t e = 0; e < listing.size(); ++e) {
        pathColumn(listing.path(e));
        std::string_view separator;
        listing.eachClient(e, [&](std::string_view client) {
            sink << separator << client;
            separator = " ";
        });
        sink << "\n";
    }
}

void printListingJson(std::ostream &out, const std::vector<TableListing> &listings)
{
    Sink sink(out);
    auto entry = [&sink](const TableListing &listing, size_t e, const std::string &indent) {
        sink << "{\n" << indent << "  \"path\": ";
        quoted(sink, listing.path(e));
        sink << ",\n" << indent << "  \"clients\": ";
        array(sink, indent + "  ", [&](auto write) {
            listing.eachClient(
                e, [&](std::string_view client) { write([&](const std::string &) { quoted(sink, client); }); });
        });
        sink << "\n" << indent << "}";
    };
    auto table = [&](const TableListing &listing, const std::string &indent) {
        sink << "{\n" << indent << "  \"table\": ";
        quoted(sink, listing.table());
        sink << ",\n" << indent << "  \"entries\": ";
        array(sink, indent + "  ", [&](auto write) {
            for (size_t e = 0; e < listing.size(); ++e)
                write([&](const std::string &inner) { entry(listing, e, inner); });
        });
        sink << "\n" << indent << "}";
    };
    sink << "{\n  \"tables\": ";
    array(sink, "  ", [&](auto write) {
        for (const TableListing &listing : listings)
            write([&](const std::string &indent) { table(listing, indent); });
    });
    sink << "\n}\n";
}

} // namespace vekonfs::cli
