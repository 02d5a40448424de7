/*
 * The export-entry parser on arbitrary table bytes: every record it hands
 * out must be well formed (texts terminated inside their storage, the
 * secinfo array ended inside itself, counts that agree with their arrays),
 * and the lines of a table must read the same whatever came before them,
 * also where the parser's 64 KiB reads of the table cut them.
 */
#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "record_text.h"
#include "vekonfs.h"

extern "C" void setexportent(const char *table, const char *mode);
extern "C" struct exportent *getexportent(int fromKernel, int fromExports);
extern "C" void endexportent(void);

namespace {

/* Every record of the table, checked. */
std::vector<std::string> readTable(const std::string &table, size_t bound)
{
    std::vector<std::string> records;
    setexportent(table.c_str(), "r");
    for (;;) {
        errno = 0;
        const exportent *r = getexportent(0, 1);
        if (!r) {
            FUZZ_CHECK(errno == 0, "the parser failed on a readable table: " + std::to_string(errno));
            /* The end stays the end. */
            FUZZ_CHECK(getexportent(0, 1) == nullptr);
            break;
        }
        records.push_back(fuzz::describe(r));
        FUZZ_CHECK(records.size() <= bound, "more records than the table can hold");
    }
    endexportent();
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string table = fuzz::scratchDir() + "/exports";
    /* At most one record per byte, and one for a path with no clients. */
    const size_t bound = size + 1;

    fuzz::writeFile(table, data, size);
    std::vector<std::string> once = readTable(table, bound);

    /* Whether what follows the bytes is read on its own: not when the
       parser stops inside them (at an entry the server's tools reject) or
       they end inside double quotes, which then run on. A line after them
       tells. */
    std::string sentinel(reinterpret_cast<const char *>(data), size);
    sentinel += "\n\n/fuzz/sentinel 192.0.2.1\n";
    fuzz::writeFile(table, reinterpret_cast<const uint8_t *>(sentinel.data()), sentinel.size());
    const std::vector<std::string> ended = readTable(table, sentinel.size() + 1);
    /* Quotes that run on may take the sentinel into a word of theirs: its
       record must be its own. */
    const bool closed = ended.size() == once.size() + 1 && ended.back().rfind("path=\"/fuzz/sentinel\" ", 0) == 0;

    /* The same lines again after an empty one (which ends a line left to
       continue): they must give the same records a second time. */
    std::string twice(reinterpret_cast<const char *>(data), size);
    twice += "\n\n";
    twice.append(reinterpret_cast<const char *>(data), size);
    fuzz::writeFile(table, reinterpret_cast<const uint8_t *>(twice.data()), twice.size());
    const std::vector<std::string> again = readTable(table, 2 * bound);

    /* After a comment line that puts the end of the parser's first 64 KiB
       read somewhere inside them, the bytes read the same. */
    constexpr size_t kBlock = 64 * 1024;
    const size_t cut = size ? (data[0] * 257u) % (std::min(size, kBlock - 2) + 1) : 0;
    std::string padded(kBlock - cut, 'x');
    padded.front() = '#';
    padded.back() = '\n';
    padded.append(reinterpret_cast<const char *>(data), size);
    fuzz::writeFile(table, reinterpret_cast<const uint8_t *>(padded.data()), padded.size());
    FUZZ_CHECK(readTable(table, bound) == once, "the records change where a read of the table ends at byte " +
                                                     std::to_string(cut));

    /* A backslash that ends the bytes is a byte of their last word; with a
       line feed after it, it continues the line. */
    if (!closed || (size && data[size - 1] == '\\'))
        return 0;
    FUZZ_CHECK(again.size() == 2 * once.size(),
               std::to_string(once.size()) + " records alone, " + std::to_string(again.size()) + " when repeated");
    for (size_t i = 0; i < once.size(); ++i) {
        FUZZ_CHECK(again[i] == once[i], once[i] + "\n  became " + again[i]);
        FUZZ_CHECK(again[once.size() + i] == once[i], once[i] + "\n  read again as " + again[once.size() + i]);
    }
    return 0;
}
