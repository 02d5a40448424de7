/* One pass over an export table through the parser that the loader loads. */
#include "export_table_pass.h"

#include <dlfcn.h>
#include <errno.h>

#include "nfs_dl_open_func.h"

namespace vekonfs {

bool ExportTablePass::open(const char *table)
{
    close();
    if (loadParser(PassKind::kLibrary, &set_, &get_, &end_) != 0)
        return false;
    open_ = true;
    /* A parser of an earlier build lacks it, and cannot tell. */
    rejected_ = reinterpret_cast<int (*)(const char **)>(dlsym(dlHandler, "exportentrejected"));
    reported_ = reinterpret_cast<int (*)()>(dlsym(dlHandler, "exportentreported"));
    dlerror();
    set_(table, "r");
    return true;
}

int ExportTablePass::rejectedLine(const char **why) const
{
    *why = nullptr;
    if (!open_ || !rejected_)
        return 0;
    const int line = rejected_(why);
    if (!*why)
        *why = "";
    return line > 0 ? line : 0;
}

int ExportTablePass::reportedLines() const { return open_ && reported_ ? reported_() : -1; }

exportent *ExportTablePass::next(int *err)
{
    errno = 0;
    exportent *record = get_(0, 1);
    *err = record ? 0 : errno;
    return record;
}

void ExportTablePass::close()
{
    if (!open_)
        return;
    open_ = false;
    rejected_ = nullptr;
    reported_ = nullptr;
    end_();
    unloadParser(PassKind::kLibrary);
}

} // namespace vekonfs
