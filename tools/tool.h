// The vekonfs tool: what every command family shares (exit codes, the run
// context, reporting, JSON and table output).
#ifndef VEKONFS_TOOL_TOOL_H
#define VEKONFS_TOOL_TOOL_H

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "file_lock.h"

namespace vekonfs::cli {

// Exit codes that scripts rely on.
enum Exit : int {
    kDone = 0,
    kNotFound = 1, // not found, or the answer to a yes/no question is no
    kUsage = 2,
    kFailure = 3,
};

using Json = nlohmann::ordered_json;

struct Context {
    bool json = false;
    bool verbose = false;
    // The command chosen on the command line; it runs after parsing and gives the exit code.
    std::function<int()> action;
};

// Makes `action` the command that runs when this subcommand is chosen.
void onRun(CLI::App *command, Context &ctx, std::function<int()> action);

// The command families.
void addRuleCommands(CLI::App &app, Context &ctx);
void addIdMapCommands(CLI::App &app, Context &ctx);
void addServiceCommands(CLI::App &app, Context &ctx);
void addKerberosCommands(CLI::App &app, Context &ctx);

// ---- Reporting ----------------------------------------------------------

// Clears the platform error state, so that a failing call reports its own code.
void clearError();
// The platform error code in words: "invalid parameter (0x0D00)", "error 0x7000".
std::string errorWords(int code);

// The NFS service settings file, which the keytab commands change too.
inline constexpr char kSettingsFile[] = "/etc/nfs/veko_nfs_conf";
// The program the keytab functions run to list a keytab.
inline constexpr char kKlist[] = "/usr/bin/klist";

// What a failed call worked on, so that its report can name the cause
// instead of a bare code: the files it must read, the files it replaces
// whole (which it may create), the share path the platform's share registry
// must know, and whether it was a move.
struct Subject {
    static Subject reading(std::vector<std::string> files) { return Subject{std::move(files), {}, {}, false}; }
    static Subject replacing(std::vector<std::string> files, std::string share = {}, bool moving = false)
    {
        return Subject{{}, std::move(files), std::move(share), moving};
    }
    std::vector<std::string> read;
    std::vector<std::string> replaced;
    std::string share;
    bool moving = false;
};
// The cause of a failure with this code, as far as the subject shows it:
// "/etc/nfs/veko_nfs_conf does not exist (0x0900)", "the share registry
// has no share at /volume1/x (0x1400)"; errorWords(code) otherwise.
std::string causeOf(int code, const Subject &subject);

// Prints "vekonfs: WHAT: CAUSE" on stderr (and, for --json, an "error"
// document on stdout) for the current platform error code. A refused input
// (ERR_PARAM_INVALID) is a usage error (exit 2), anything else a failure (3).
int failure(const std::string &what, const Subject &subject = {});
// The same for a code of the tool's own choosing.
int failure(const std::string &what, int code, const Subject &subject = {});
// Makes failures and usage errors print their JSON document too.
void reportAsJson(bool on);
// Prints "vekonfs: MESSAGE" with a pointer to --help; a usage error.
int usage(const std::string &message);
// Prints "vekonfs: MESSAGE"; nothing of the kind was found.
int notFound(const std::string &message);
void warn(const std::string &message);

// The same for a failure that left an errno value instead: "WHAT: TEXT".
int failureErrno(const std::string &what, int error);

// ---- Read-modify-write commands ----------------------------------------

// The lock file that serialises every command that reads settings, changes
// them and writes them back, from before the read until after the write,
// between all processes that take it (the library's own per-file locks
// cover one call only). Management programs may take it too.
extern const char kEditLock[];

// Holds kEditLock (an advisory flock, as the library's writers take theirs)
// from lockForEdit() to the end of its scope.
using EditLock = vekonfs::FileLock;

// Takes it; kDone, or a reported failure. Where /run cannot be written (not
// root) the command goes on without it, as the library's writers do.
int lockForEdit(EditLock *lock);

// ---- Output -------------------------------------------------------------

// Prints JSON on stdout, indented, with a final line feed.
void printJson(const Json &value);

// A text table with columns sized to their widest cell.
class Table {
public:
    explicit Table(std::vector<std::string> header = {});
    void add(std::vector<std::string> row);
    bool empty() const { return rows_.empty(); }
    void print(std::ostream &out, const std::string &indent = "") const;

private:
    std::vector<std::string> header_;
    std::vector<std::vector<std::string>> rows_;
};

// ---- Argument helpers ---------------------------------------------------

// Splits "KEY=VALUE" at the first "="; false when there is none or the key is empty.
bool splitAssignment(const std::string &text, std::string *key, std::string *value);
// The names of a table of settings (entries with a `key` text), comma-separated.
template <typename Entry, size_t N> std::string keyNames(const Entry (&table)[N])
{
    std::string names;
    for (const Entry &e : table)
        names += (names.empty() ? "" : ", ") + std::string(e.key);
    return names;
}

// The entry of a table of settings that "KEY=VALUE" names, with its value;
// kDone, or a reported usage error.
template <typename Entry, size_t N>
int findSetting(const Entry (&table)[N], const std::string &text, const Entry **found, std::string *value)
{
    std::string key;
    if (!splitAssignment(text, &key, value))
        return usage("'" + text + "' is not KEY=VALUE");
    for (const Entry &e : table)
        if (key == e.key) {
            *found = &e;
            return kDone;
        }
    return usage("unknown setting '" + key + "' (" + keyNames(table) + ")");
}

// yes/no, on/off, true/false, 1/0.
bool parseSwitch(const std::string &text, bool *on);
// A whole decimal number within [low, high].
bool parseNumber(const std::string &text, long low, long high, int *value);
// "yes" or "no".
const char *yesNo(bool on);

} // namespace vekonfs::cli

#endif
