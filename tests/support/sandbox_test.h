// Test support: runs inside the throwaway appliance root (tests/sandbox/sandbox).
#ifndef VEKONFS_TESTS_SANDBOX_TEST_H
#define VEKONFS_TESTS_SANDBOX_TEST_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "file_text.h"

namespace vtest {

// One line that the library sent to syslog, split into its parts.
struct LogLine {
    std::string unit; // source unit, e.g. "nfs_rule_get"
    int line = 0;     // source line of the report
    std::string text; // the message after "unit:line "
};

// Binds its own datagram socket at /dev/log and collects what the process logs.
class SyslogCapture {
public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;

    // Every line received so far (and not yet taken), in order.
    std::vector<LogLine> take();
    // The same as "unit text" strings, without line numbers.
    std::vector<std::string> messages();

private:
    int fd_ = -1;
};

bool exists(const std::string &path);
void removeFile(const std::string &path);
// Runs a command through /bin/sh; returns its exit status and fills its output (stdout and stderr).
int run(const std::string &command, std::string *output = nullptr);
// The same with the command's stdout and stderr kept apart.
int run(const std::string &command, std::string *out, std::string *err);

// Whether a directory entry is one of the lock files that stay beside the
// files the library rewrites ("TARGET.lock").
bool isLockFile(const std::string &name);

// Platform error state.
int lastError();
void clearError();

// Base fixture: checks that the test runs inside the sandbox, puts the appliance's
// files back to a known empty state, clears the error state and captures syslog.
class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    SyslogCapture *log() { return log_.get(); }
    // "unit text" of every line logged since the last call.
    std::vector<std::string> logged() { return log_->messages(); }

private:
    std::unique_ptr<SyslogCapture> log_;
};

} // namespace vtest

#endif
