/* One pass over an export table through the parser that VEKONFSDlOpenFunc loads. */
#include "export_table_pass.h"

#include <errno.h>

namespace vekonfs {

bool ExportTablePass::open(const char *table)
{
    close();
    if (VEKONFSDlOpenFunc(&set_, &get_, &end_) != 0) {
        VEKONFSDlCloseFunc();
        return false;
    }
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
    VEKONFSDlCloseFunc();
}

} // namespace vekonfs
