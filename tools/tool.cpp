/*
 * Holds what the commands share: running an action, reporting its outcome and reading simple
 * arguments. Command callbacks only store an action in the Context; main runs it once the global
 * options are known. Failures go through failure, failureErrno or usage, which write a line to
 * stderr, add a JSON error document on stdout when gJson is set, and return the exit status.
 * causeOf examines the files named in the Subject to explain a bare library code, and errorWords
 * is its fallback.
 */
#include "tool.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "vekocore.h"
#include "vekonfs.h"

namespace vekonfs::cli {

// The callback runs during parsing and does no work itself, so main can apply --json and --verbose
// before the action starts. It keeps a reference to ctx, which must outlive the parse.
void onRun(CLI::App *command, Context &ctx, std::function<int()> action)
{
    command->callback([&ctx, action = std::move(action)] { ctx.action = action; });
}

// failure() without a code reads the library's stored error, so a code left by an earlier call
// would be reported as the cause. Clear it before a call whose error is going to be read.
void clearError() { VLIBCErrSetEx(0, "", 0); }

namespace {

// Set through reportAsJson() and read by printErrorJson() alone. Until main sets it, errors appear
// on stderr only.
bool gJson = false;

// The one error document of a failed --json command.
void printErrorJson(int code, const std::string &message)
{
    if (gJson)
        printJson({{"error", {{"code", code}, {"message", message}}}});
}

// At least four digits, so 255 gives "0x00FF". The buffer also holds the longest result, eight
// digits after the prefix.
std::string hex(int code)
{
    char text[16];
    snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(code));
    return text;
}

// A rewrite names its temporary file after the target plus six characters, in 64 bytes.
constexpr size_t kLongestReplaced = 57;

// The limit comes from the 64 bytes: 57 characters, the six added and the terminating NUL.
std::string tooLong(const std::string &file)
{
    return file + " is longer than the " + std::to_string(kLongestReplaced) +
           " characters a replaced file's name may have";
}

// Why a file that must be read cannot be; empty when it can.
std::string readTrouble(const std::string &file)
{
    struct stat st;
    if (stat(file.c_str(), &st) != 0)
        return errno == ENOENT ? file + " does not exist" : file + ": " + strerror(errno);
    // Checked before the permission, because a directory can pass the R_OK test and still not be
    // readable as a file.
    if (!S_ISREG(st.st_mode))
        return file + " is not a regular file";
    if (access(file.c_str(), R_OK) != 0)
        return file + ": " + strerror(errno);
    return {};
}

// Why a file cannot be replaced whole (a temporary file beside it, renamed over it); empty when it can.
std::string replaceTrouble(const std::string &file)
{
    if (file.size() > kLongestReplaced)
        return tooLong(file);
    struct stat st;
    // A file that does not exist is no trouble here, since the rename would create it.
    if (stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return file + " is not a regular file";
    const size_t slash = file.rfind('/');
    // For "/exports" the slash is at 0 and the part before it is empty, hence the explicit "/".
    // For "/etc/exports" the directory is "/etc". A name without a slash skips the directory test.
    const std::string dir = slash == 0 ? "/" : file.substr(0, slash);
    // The directory's write permission is what counts, not the file's: making the temporary file
    // and renaming it both change the directory.
    if (slash != std::string::npos && access(dir.c_str(), W_OK) != 0)
        return "cannot make a file in " + dir + ": " + strerror(errno);
    if (access(file.c_str(), F_OK) == 0 && access(file.c_str(), R_OK) != 0)
        return file + ": " + strerror(errno);
    return {};
}

} // namespace

// Known codes give words and the number, others the number alone. Code 0 means that the library
// set no error, so the text points to its log.
std::string errorWords(int code)
{
    const char *words = nullptr;
    switch (code) {
    case 0:
        return "no error code (--verbose shows the library's log)";
    case ERR_FILE_READ:
        words = "cannot read";
        break;
    case ERR_KEY_NOT_FOUND:
        words = "not registered";
        break;
    case ERR_EXEC_FAILED:
        words = "a program could not be run";
        break;
    case ERR_NO_MEMORY:
        words = "out of memory";
        break;
    case ERR_FILE_OPEN:
        words = "cannot open file";
        break;
    case ERR_FILE_WRITE:
        words = "cannot write";
        break;
    case ERR_PARAM_INVALID:
        words = "invalid parameter";
        break;
    case ERR_UNSUPPORTED:
        words = "not supported";
        break;
    default:
        break;
    }
    return words ? std::string(words) + " (" + hex(code) + ")" : "error " + hex(code);
}

void reportAsJson(bool on) { gJson = on; }

// The files are examined after the failure, as they are now, and the first trouble found is the
// answer: files to read come before files to replace. If nothing explains the code, the general
// words of errorWords() are used.
std::string causeOf(int code, const Subject &subject)
{
    switch (code) {
    case 0: // only logged: the files may still tell why
    case ERR_FILE_OPEN:
    case ERR_FILE_READ: {
        // Code 0 shares this search but has no number to show. It also skips the registry message
        // below, which needs a real code.
        const std::string shown = code ? hex(code) : "no error code";
        for (const std::string &file : subject.read)
            if (std::string trouble = readTrouble(file); !trouble.empty())
                return trouble + " (" + shown + ")";
        for (const std::string &file : subject.replaced)
            if (std::string trouble = replaceTrouble(file); !trouble.empty())
                return trouble + " (" + shown + ")";
        if (code && !subject.share.empty())
            return "the share registry cannot be read (" + shown + ")";
        break;
    }
    case ERR_PARAM_INVALID:
        // The library refuses a target whose temporary file name would not fit.
        for (const std::string &file : subject.replaced)
            if (file.size() > kLongestReplaced)
                return tooLong(file) + " (" + hex(code) + ")";
        break;
    case ERR_KEY_NOT_FOUND:
        // Only a subject with a share can blame the registry. Otherwise the code gets its general
        // words.
        if (!subject.share.empty())
            return "the share registry has no share at " + subject.share +
                   (subject.moving ? "; change the share's path in the registry first, then move its rules" : "") +
                   " (" + hex(code) + ")";
        break;
    case ERR_EXEC_FAILED:
        // Looks for the one program known here. If it can be executed, the cause lies elsewhere
        // and the general words are used.
        if (access(kKlist, X_OK) != 0)
            return std::string(kKlist) + " is not installed (package krb5-user) (" + hex(code) + ")";
        break;
    default:
        break;
    }
    return errorWords(code);
}

// Takes the code from the library's error state, so no other library call should come between the
// failed one and this.
int failure(const std::string &what, const Subject &subject) { return failure(what, VLIBCErrGet(), subject); }

int failure(const std::string &what, int code, const Subject &subject)
{
    const std::string message = what + ": " + causeOf(code, subject);
    std::cerr << "vekonfs: " << message << "\n";
    printErrorJson(code, message);
    // An invalid parameter means that the library refused the input, which is exit status 2 like a
    // usage error. Every other code is a system failure, 3.
    return code == ERR_PARAM_INVALID ? kUsage : kFailure;
}

// For errors that come as an errno, such as the positive results of eachRecord(). The JSON code is
// 0 because an errno is not one of the library's codes.
int failureErrno(const std::string &what, int error)
{
    const std::string message = what + ": " + strerror(error);
    std::cerr << "vekonfs: " << message << "\n";
    printErrorJson(0, message);
    return kFailure;
}

const char kEditLock[] = "/run/vekonfs.lock";

int lockForEdit(EditLock *lock)
{
    // No lock can be had where /run cannot be written at all: go on without it.
    if (lock->acquireFile(kEditLock) != EditLock::kFailed)
        return kDone;
    // Saved first, because building the message allocates memory and may change errno.
    const int error = errno;
    return failureErrno(std::string("cannot lock ") + kEditLock, error);
}

// The JSON document carries the same code as a parameter the library refuses, but not the hint at
// --help.
int usage(const std::string &message)
{
    std::cerr << "vekonfs: " << message << " (see --help)\n";
    printErrorJson(ERR_PARAM_INVALID, message);
    return kUsage;
}

// A negative answer rather than an error: status 1, and no JSON error document even with --json.
int notFound(const std::string &message)
{
    std::cerr << "vekonfs: " << message << "\n";
    return kNotFound;
}

void warn(const std::string &message) { std::cerr << "vekonfs: warning: " << message << "\n"; }

void printJson(const Json &value)
{
    // Texts from the tables need not be UTF-8; JSON shows such bytes replaced.
    std::cout << value.dump(2, ' ', false, Json::error_handler_t::replace) << "\n";
}

Table::Table(std::vector<std::string> header) : header_(std::move(header)) {}

void Table::add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

// Measures the header and all rows before printing, so nothing can be written until the table is
// complete. Widths are counted in bytes.
void Table::print(std::ostream &out, const std::string &indent) const
{
    std::vector<size_t> widths(header_.size());
    auto measure = [&widths](const std::vector<std::string> &row) {
        // A row may have more cells than the header; the extra columns get widths of their own.
        if (widths.size() < row.size())
            widths.resize(row.size());
        for (size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    };
    measure(header_);
    for (const auto &row : rows_)
        measure(row);
    auto line = [&](const std::vector<std::string> &row) {
        std::string text = indent;
        for (size_t i = 0; i < row.size(); ++i) {
            // Cells are padded to the column's width plus two spaces: "ab" in a column of width 6
            // gets 6 spaces. The last cell gets none, so lines have no trailing blanks.
            text += row[i];
            if (i + 1 < row.size())
                text += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out << text << "\n";
    };
    if (!header_.empty())
        line(header_);
    for (const auto &row : rows_)
        line(row);
}

// Splits at the first equals sign, so "a=b=c" gives "a" and "b=c", and "a=" gives an empty value.
// Without a sign or a key it returns false and leaves both outputs alone.
bool splitAssignment(const std::string &text, std::string *key, std::string *value)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    *key = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

// The result tells whether the word was recognised; the setting itself is in *on, which stays
// unchanged for an unknown word. The comparison is exact, so "Yes" is refused.
bool parseSwitch(const std::string &text, bool *on)
{
    static const char *const kOn[] = {"yes", "on", "true", "1"};
    static const char *const kOff[] = {"no", "off", "false", "0"};
    for (const char *word : kOn)
        if (text == word)
            return *on = true;
    for (const char *word : kOff)
        if (text == word) {
            *on = false;
            return true;
        }
    return false;
}

// The range is inclusive, and both bounds must fit an int because the result is narrowed to one.
// *value is written only on success.
bool parseNumber(const std::string &text, long low, long high, int *value)
{
    // strtol would skip leading blanks and accept a plus sign; testing the first character refuses
    // both.
    if (text.empty() || text.size() > 12 || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    // Anything left after the digits refuses the text, as in "12k". A lone "-" fails here too,
    // since strtol converts nothing and leaves end at the start.
    if (*end != '\0' || n < low || n > high)
        return false;
    *value = static_cast<int>(n);
    return true;
}

const char *yesNo(bool on) { return on ? "yes" : "no"; }

} // namespace vekonfs::cli
