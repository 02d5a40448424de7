/*
 * Gives each test a cleared set of configuration files and a private syslog. SetUp deletes what
 * earlier tests left, then binds a datagram socket at /dev/log, where syslog messages queue until
 * take() drains and parses them; TearDown closes it. The free functions run shell commands and
 * handle files for the tests.
 */
#include "sandbox_test.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "vekocore.h"

namespace fs = std::filesystem;

namespace vtest {

SyslogCapture::SyslogCapture()
{
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink("/dev/log");
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        throw std::runtime_error("socket for /dev/log");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
    if (bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("bind /dev/log: ") + strerror(errno));
    chmod("/dev/log", 0666);
}

SyslogCapture::~SyslogCapture()
{
    if (fd_ >= 0)
        close(fd_);
    unlink("/dev/log");
}

// Empties the queue, so a second call returns only what arrived in between. The socket is
// non-blocking, and recv's error on an empty queue ends the loop.
std::vector<LogLine> SyslogCapture::take()
{
    std::vector<LogLine> out;
    char buf[65536];
    for (;;) {
        ssize_t n = recv(fd_, buf, sizeof buf - 1, 0);
        if (n < 0)
            break;
        std::string msg(buf, static_cast<size_t>(n));
        // "<PRI>Mmm dd hh:mm:ss tag[pid]: message", the "[pid]" only with LOG_PID
        size_t start = msg.find('>');
        start = start == std::string::npos ? 0 : start + 1;
        if (msg.size() >= start + 16)
            start += 16; // the time stamp and its blank, which hold colons of their own
        size_t tagEnd = msg.find(": ", start);
        start = tagEnd == std::string::npos ? 0 : tagEnd + 2;
        std::string body = msg.substr(start);
        if (!body.empty() && body.back() == '\0')
            body.pop_back();
        LogLine line;
        size_t colon = body.find(':');
        size_t space = body.find(' ', colon == std::string::npos ? 0 : colon);
        if (colon != std::string::npos && space != std::string::npos) {
            line.unit = body.substr(0, colon);
            line.line = atoi(body.substr(colon + 1, space - colon - 1).c_str());
            line.text = body.substr(space + 1);
        } else {
            // Without a colon and a later blank the whole body becomes the text, and the unit
            // stays empty.
            line.text = body;
        }
        out.push_back(line);
    }
    return out;
}

std::vector<std::string> SyslogCapture::messages()
{
    std::vector<std::string> out;
    for (const LogLine &l : take())
        out.push_back(l.unit + " " + l.text);
    return out;
}

bool exists(const std::string &path)
{
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void removeFile(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

int run(const std::string &command, std::string *output)
{
    std::string cmd = command + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // Reads to the end before pclose, so a command with much output is not left blocked on a full
    // pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (output)
        *output = text;
    // A shell ended by a signal has no exit status and gives -1, the same as a failed start.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the command through the overload above with stderr sent to a temporary file. The line feed
// after the command ends it, as the shell needs before a closing brace.
int run(const std::string &command, std::string *out, std::string *err)
{
    char errFile[] = "/tmp/vtest-stderr.XXXXXX";
    int fd = mkstemp(errFile);
    if (fd < 0)
        return -1;
    close(fd);
    std::string text;
    // The outer group's stderr joins stdout in run(); the command's goes to the file.
    int status = run("{ { " + command + "\n} 2>" + std::string(errFile) + "; }", &text);
    if (out)
        *out = text;
    if (err)
        *err = readFile(errFile);
    unlink(errFile);
    return status;
}

bool isLockFile(const std::string &name)
{
    const std::string suffix = ".lock";
    // The name must be longer than the suffix: "a.lock" passes, a bare ".lock" does not.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int lastError() { return VLIBCErrGet(); }
void clearError() { VLIBCErrSetEx(0, "", 0); }

// Removes the entries but keeps the directory itself; a missing one is skipped.
static void clearDirectory(const char *dir)
{
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        fs::remove_all(entry.path(), ec);
}

void SandboxTest::SetUp()
{
    // GTEST_FAIL returns from SetUp here, before the deletions below can touch the /etc of a
    // machine outside the sandbox.
    if (!getenv("VEKONFS_SANDBOX"))
        GTEST_FAIL() << "tests run inside the appliance sandbox (tests/sandbox/sandbox)";
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/etc", ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("exports", 0) == 0)
            fs::remove_all(entry.path(), ec);
    }
    removeFile("/etc/idmapd.conf");
    removeFile("/etc.defaults/vekoinfo.conf");
    clearDirectory("/etc/nfs");
    clearDirectory("/usr/veko/etc");
    clearDirectory("/proc/fs/nfsd");
    fs::create_directories("/etc/nfs", ec);
    fs::create_directories("/etc.defaults", ec);
    fs::create_directories("/usr/veko/etc", ec);
    clearError();
    // Created last, so that the test starts with an empty queue.
    log_ = std::make_unique<SyslogCapture>();
}

void SandboxTest::TearDown() { log_.reset(); }

} // namespace vtest
