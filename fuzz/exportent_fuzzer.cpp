/*
 * The export-entry parser on arbitrary table bytes: every record it hands
 * out must be well formed (texts terminated inside their storage, the
 * secinfo array ended inside itself, counts that agree with their arrays),
 * and the lines of a table must read the same whatever came before them.
 */
#include <errno.h>

#include <string>
#include <vector>

#include "fuzz_util.h"
#include "vekonfs.h"

extern "C" void setexportent(const char *table, const char *mode);
extern "C" struct exportent *getexportent(int fromKernel, int fromExports);
extern "C" void endexportent(void);

namespace {

void addText(std::string &out, const char *name, const char *text)
{
    out += name;
    if (!text) {
        out += "=null ";
        return;
    }
    out += "=\"";
    out += fuzz::show(text);
    out += "\" ";
}

void addIds(std::string &out, const char *name, const int *ids, int count)
{
    FUZZ_CHECK(count >= 0 && count % 2 == 0, name);
    FUZZ_CHECK((ids == nullptr) == (count == 0), name);
    out += name;
    out += '=';
    for (int i = 0; i < count; ++i)
        out += std::to_string(ids[i]) + (i % 2 ? "," : "-");
    out += ' ';
}

/* Checks one record and gives its whole content as text. */
std::string describe(const exportent *r)
{
    FUZZ_CHECK(r->hostname != nullptr);
    const void *end = memchr(r->path, '\0', sizeof r->path);
    FUZZ_CHECK(end != nullptr, "path not terminated within its 1028 bytes");
    FUZZ_CHECK(r->path[0] != '\0', "empty path");
    std::string out = "path=\"" + fuzz::show(r->path) + "\" ";
    addText(out, "host", r->hostname);
    out += "flags=" + std::to_string(r->flags) + " anon=" + std::to_string(r->anonUid) + ":" +
           std::to_string(r->anonGid) + " fsid=" + std::to_string(r->fsid) + " ";
    addIds(out, "uids", r->squashUids, r->squashUidCount);
    addIds(out, "gids", r->squashGids, r->squashGidCount);
    addText(out, "mountpoint", r->mountpoint);
    FUZZ_CHECK(r->fslocMethod >= 0 && r->fslocMethod <= 2);
    FUZZ_CHECK((r->fslocMethod == 0) == (r->fslocData == nullptr), "fsloc data without method, or method without data");
    out += "fsloc=" + std::to_string(r->fslocMethod) + " ";
    addText(out, "data", r->fslocData);
    addText(out, "uuid", r->uuid);
    int n = 0;
    while (n < EXPORTENT_SECINFO_COUNT && r->secinfo[n].flav)
        ++n;
    FUZZ_CHECK(n < EXPORTENT_SECINFO_COUNT, "secinfo not ended within its array");
    FUZZ_CHECK(n > 0, "no security flavour");
    for (int i = 0; i < n; ++i) {
        const NFSFlavMapEntry *flav = r->secinfo[i].flav;
        FUZZ_CHECK(flav->name != nullptr);
        for (int j = 0; j < i; ++j)
            FUZZ_CHECK(r->secinfo[j].flav->number != flav->number, "a flavour listed twice");
        out += "sec=" + std::string(flav->name) + "/" + std::to_string(flav->number) + "/" +
               std::to_string(r->secinfo[i].flavFlags) + " ";
    }
    return out;
}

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
        records.push_back(describe(r));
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

    /* The same lines again after an empty one (which ends a line left to
       continue): they must give the same records a second time. */
    std::string twice(reinterpret_cast<const char *>(data), size);
    twice += "\n\n";
    twice.append(reinterpret_cast<const char *>(data), size);
    fuzz::writeFile(table, reinterpret_cast<const uint8_t *>(twice.data()), twice.size());
    std::vector<std::string> again = readTable(table, 2 * bound);

    FUZZ_CHECK(again.size() == 2 * once.size(),
               std::to_string(once.size()) + " records alone, " + std::to_string(again.size()) + " when repeated");
    for (size_t i = 0; i < once.size(); ++i) {
        FUZZ_CHECK(again[i] == once[i], once[i] + "\n  became " + again[i]);
        FUZZ_CHECK(again[once.size() + i] == once[i], once[i] + "\n  read again as " + again[once.size() + i]);
    }
    return 0;
}
