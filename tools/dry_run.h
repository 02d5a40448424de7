// --dry-run: a writing command run where the files it writes are copies,
// with what it changed printed as a unified diff per file.
#ifndef VEKONFS_TOOL_DRY_RUN_H
#define VEKONFS_TOOL_DRY_RUN_H

#include <functional>
#include <string>
#include <vector>

#include "tool.h"

namespace vekonfs::cli {

// What a writing command may change: the files it replaces, creates or
// removes (a dry run gives it copies of their directories), and the kernel
// control files it writes in place (a dry run catches the text written, so
// that it never reaches the running server).
struct Writes {
    std::vector<std::string> files;
    std::vector<std::string> controls;
};

// As onRun(), and gives the command a --dry-run flag. With it the action runs
// in a private mount namespace in which every file system is read-only but
// for copy-on-write copies of the directories of `writes().files` and
// stand-ins for `writes().controls`; then the differences between the
// copies and the real files are printed (`diff -u`, labelled with the real
// paths), and the texts written to control files. Nothing real is written;
// the exit code is the action's. Where no private namespace can be had the
// dry run is refused (a failure, exit 3) and the action does not run.
void onWrite(CLI::App *command, Context &ctx, std::function<Writes()> writes, std::function<int()> action);

} // namespace vekonfs::cli

#endif
