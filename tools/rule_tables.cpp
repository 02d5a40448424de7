#include "rule_tables.h"
#include "vekosdk.h"

#include <errno.h>

namespace vekonfs::cli {

namespace {

// One pass of the export-entry parser over a table; the parser is closed
// and unloaded on every exit.
class ParserPass {
public:
    ParserPass() = default;
    ~ParserPass()
    {
        if (open_)
            end_();
        VEKONFSDlCloseFunc();
    }
    ParserPass(const ParserPass &) = delete;
    ParserPass &operator=(const ParserPass &) = delete;

    bool open(const std::string &table)
    {
        clearError();
        if (VEKONFSDlOpenFunc(&set_, &get_, &end_) != 0)
            return false;
        set_(table.c_str(), "r");
        return open_ = true;
    }
    // The next record, or null: at the end of the table with *err 0, or
    // when the table cannot be read (a directory, a FIFO, a read error)
    // with *err the errno the parser left, as the library's readers tell.
    const exportent *next(int *err)
    {
        errno = 0;
        const exportent *record = get_(0, 1);
        *err = record ? 0 : errno;
        return record;
    }

private:
    NFSSetExportEntFunc set_ = nullptr;
    NFSGetExportEntFunc get_ = nullptr;
    NFSEndExportEntFunc end_ = nullptr;
    bool open_ = false;
};

} // namespace

std::vector<std::string> tablesOf(const std::string &table)
{
    return table.empty() ? kAllTables : std::vector<std::string>{table};
}

int eachRecord(const std::string &table, const std::function<void(const exportent &)> &visit)
{
    ParserPass pass;
    if (!pass.open(table))
        return -1;
    int err = 0;
    while (const exportent *record = pass.next(&err))
        visit(*record);
    return err;
}

int passFailure(const std::string &table, int result)
{
    if (result < 0)
        return failure("cannot load the export-entry parser to read " + table, Subject::reading({"/lib/libexportent.so"}));
    return failureErrno("cannot read " + table, result);
}

int readRule(const std::string &table, const std::string &target, bool basic, RuleExtPtr *out)
{
    clearError();
    if (!basic)
        return VEKONFSRuleExtGet(table.c_str(), target.c_str(), lend(*out));
    RulePtr rule;
    int found;
    if (VEKONFSCheckPath(target.c_str()) == 1) {
        found = VEKONFSRuleGet(table.c_str(), target.c_str(), lend(rule));
    } else {
        // The basic reader takes share paths only: a key of /etc/exports_map
        // is read in the extended form and seen through the basic one.
        RuleExtPtr ext;
        found = VEKONFSRuleExtGet(table.c_str(), target.c_str(), lend(ext));
        if (found == 1 && VEKONFSMapExtRuleToRule(ext.get(), lend(rule)) != 0)
            found = -1;
    }
    if (found != 1)
        return found;
    // One view serves both forms; the basic one hides what it does not hold.
    return VEKONFSMapRuleToExtRule(rule.get(), lend(*out)) == 0 ? 1 : -1;
}

std::string shareGuid(const std::string &path)
{
    char name[4096], ownPath[4096], guid[256];
    if (VEKOShareNamePathGet(path.c_str(), name, sizeof name, ownPath, sizeof ownPath) < 0)
        return {};
    if (VLIBCFileGetSectionValue(kShareRightMap, name, "guid", guid, sizeof guid) <= 0)
        return {};
    return guid;
}

} // namespace vekonfs::cli
