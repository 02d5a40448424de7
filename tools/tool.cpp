#include "tool.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iostream>

#include "vekocore.h"
#include "vekonfs.h"

namespace vekonfs::cli {

void onRun(CLI::App *command, Context &ctx, std::function<int()> action)
{
    command->callback([&ctx, action = std::move(action)] { ctx.action = action; });
}

void clearError() { VLIBCErrSetEx(0, "", 0); }

std::string errorWords(int code)
{
    const char *words = nullptr;
    switch (code) {
    case 0:
        return "no error code (--verbose shows the library's log)";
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
    char hex[16];
    snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
    return words ? std::string(words) + " (" + hex + ")" : std::string("error ") + hex;
}

int failure(const std::string &what) { return failure(what, VLIBCErrGet()); }

int failure(const std::string &what, int code)
{
    std::cerr << "vekonfs: " << what << ": " << errorWords(code) << "\n";
    return kFailure;
}

int failureErrno(const std::string &what, int error)
{
    std::cerr << "vekonfs: " << what << ": " << strerror(error) << "\n";
    return kFailure;
}

const char kEditLock[] = "/run/vekonfs.lock";

int lockForEdit(EditLock *lock)
{
    // No lock can be had where /run cannot be written at all: go on without it.
    if (lock->acquireFile(kEditLock) != EditLock::kFailed)
        return kDone;
    const int error = errno;
    return failureErrno(std::string("cannot lock ") + kEditLock, error);
}

int usage(const std::string &message)
{
    std::cerr << "vekonfs: " << message << " (see --help)\n";
    return kUsage;
}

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

void Table::print(std::ostream &out, const std::string &indent) const
{
    std::vector<size_t> widths(header_.size());
    auto measure = [&widths](const std::vector<std::string> &row) {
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

bool splitAssignment(const std::string &text, std::string *key, std::string *value)
{
    size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0)
        return false;
    *key = text.substr(0, eq);
    *value = text.substr(eq + 1);
    return true;
}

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

bool parseNumber(const std::string &text, long low, long high, int *value)
{
    if (text.empty() || text.size() > 12 || !(isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    char *end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (*end != '\0' || n < low || n > high)
        return false;
    *value = static_cast<int>(n);
    return true;
}

const char *yesNo(bool on) { return on ? "yes" : "no"; }

} // namespace vekonfs::cli
