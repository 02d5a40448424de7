/* One pass over an export table through the parser that the loader loads. */
#include "export_table_pass.h"

#include <errno.h>

#include "nfs_dl_open_func.h"

namespace vekonfs {

bool ExportTablePass::open(const char *table)
{
    close();
    if (loadParser(PassKind::kLibrary, &set_, &get_, &end_) != 0)
        return false;
    open_ = true;
    set_(table, "r");
    return true;
}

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
    end_();
    unloadParser(PassKind::kLibrary);
}

} // namespace vekonfs
