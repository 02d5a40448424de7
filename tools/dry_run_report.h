// --dry-run: running the command on the copies and reporting what it changed.
#ifndef VEKONFS_TOOL_DRY_RUN_REPORT_H
#define VEKONFS_TOOL_DRY_RUN_REPORT_H

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "descriptor.h"
#include "tool.h"

namespace vekonfs::cli {

using vekonfs::Descriptor;

// (Kept in lists: a descriptor has one owner and does not move.)

// A directory the command sees as a copy: the real directory, opened before
// the copy hid it, and the copy's upper layer, which holds every entry the
// command created, replaced or removed.
struct CopiedDirectory {
    std::string dir;
    Descriptor real;
    Descriptor upper;
};

// A kernel control file the command sees as a stand-in that keeps its text.
struct CaughtControl {
    std::string file;
    Descriptor text;
};

// Runs the action with its standard output kept back, then prints the
// changes: a unified diff per changed file and the text of each control
// file written, or in JSON one document with "dry-run", "changes",
// "writes" and "result" (the action's own document; on a failure its
// "error" is also at the top). The action's exit code.
int runAndReport(const Context &ctx, const std::list<CopiedDirectory> &copies,
                 const std::list<CaughtControl> &caught, const std::function<int()> &action);

} // namespace vekonfs::cli

#endif
