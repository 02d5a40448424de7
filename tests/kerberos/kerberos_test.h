// Helpers of the Kerberos tests: keytabs made with ktutil, programs replaced
// for one test, mounts and the kernel release seen by the library.
#ifndef VEKONFS_TESTS_KERBEROS_TEST_H
#define VEKONFS_TESTS_KERBEROS_TEST_H

#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/time.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sandbox_test.h"
#include "vekonfs.h"

namespace ktest {

struct Key {
    int kvno;
    std::string principal;
    std::string enctype;
    bool operator==(const Key &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Key &k)
{
    return os << k.kvno << " " << k.principal << " (" << k.enctype << ")";
}

// Writes a keytab with these keys, in this order, through ktutil (a
// principal may hold blanks, not double quotes).
inline void makeKeytab(const std::string &path, const std::vector<Key> &keys)
{
    std::string script;
    for (const Key &k : keys)
        script += "addent -password -p \"" + k.principal + "\" -k " + std::to_string(k.kvno) + " -e " + k.enctype +
                  "\nsecret\n";
    script += "wkt " + path + "\nquit\n";
    vtest::removeFile(path); // wkt adds to a keytab that is there
    vtest::writeFile("/tmp/ktutil.in", script);
    std::string out;
    if (vtest::run("ktutil < /tmp/ktutil.in", &out) != 0 || !vtest::exists(path))
        throw std::runtime_error("ktutil failed: " + out);
}

// The keys of a list made by VEKONFSKeytabInfoGet.
inline std::vector<Key> keysOf(const NFSKeytabEntry *head)
{
    std::vector<Key> keys;
    for (; head; head = head->next)
        keys.push_back(Key{head->kvno, head->principal, head->enctype});
    return keys;
}

// The keys that the real klist lists for a keytab, read from its output:
// after the three header lines, "KVNO PRINCIPAL (ENCTYPE)" with blanks
// allowed in the principal.
inline std::vector<Key> klistKeys(const std::string &path)
{
    std::string out;
    if (vtest::run("/usr/bin/klist -ke '" + path + "'", &out) != 0)
        throw std::runtime_error("klist failed: " + out);
    std::vector<Key> keys;
    std::istringstream lines(out);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        const size_t open = line.rfind(" ("), close = line.rfind(')');
        int kvno = 0, used = 0;
        if (n <= 3 || open == std::string::npos || close == std::string::npos || close < open ||
            sscanf(line.c_str(), " %d %n", &kvno, &used) != 1 || static_cast<size_t>(used) > open)
            continue;
        keys.push_back(Key{kvno, line.substr(used, open - used), line.substr(open + 2, close - open - 2)});
    }
    return keys;
}

// Puts a script (or, with an empty script, nothing) in place of a program
// until the end of the scope.
class ReplacedProgram {
public:
    ReplacedProgram(std::string path, const std::string &script) : path_(std::move(path)), saved_(path_ + ".real")
    {
        if (rename(path_.c_str(), saved_.c_str()) != 0)
            throw std::runtime_error("cannot move " + path_);
        if (!script.empty())
            vtest::writeFile(path_, script, 0755);
    }
    ~ReplacedProgram()
    {
        remove(path_.c_str());
        rename(saved_.c_str(), path_.c_str());
    }
    ReplacedProgram(const ReplacedProgram &) = delete;
    ReplacedProgram &operator=(const ReplacedProgram &) = delete;
    // Where the real program is meanwhile.
    const std::string &real() const { return saved_; }

private:
    std::string path_, saved_;
};

// A klist that prints /tmp/klist.out, exits with the status in /tmp/klist.rc
// (0 without it) and writes its arguments, one a line, to /tmp/klist.args.
class FakeKlist : public ReplacedProgram {
public:
    explicit FakeKlist(const std::string &listing, int status = 0)
        : ReplacedProgram("/usr/bin/klist", "#!/bin/sh\n"
                                            "printf '%s\\n' \"$@\" > /tmp/klist.args\n"
                                            "cat /tmp/klist.out\n"
                                            "exit $(cat /tmp/klist.rc 2>/dev/null || echo 0)\n")
    {
        vtest::writeFile("/tmp/klist.out", listing);
        vtest::writeFile("/tmp/klist.rc", std::to_string(status) + "\n");
    }
    static std::string arguments() { return vtest::readFile("/tmp/klist.args"); }
};

// The header that klist prints before the key lines.
inline std::string klistHeader(const std::string &path)
{
    return "Keytab name: FILE:" + path +
           "\nKVNO Principal\n---- --------------------------------------------------------------------------\n";
}

// A mount made by a shell command, undone (lazily) at the end of the scope.
class Mount {
public:
    Mount(const std::string &command, std::string target) : target_(std::move(target))
    {
        std::string out;
        if (vtest::run(command, &out) != 0)
            throw std::runtime_error(command + ": " + out);
    }
    ~Mount() { umount2(target_.c_str(), MNT_DETACH); }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

private:
    std::string target_;
};

// The kernel release that /proc/sys/kernel/osrelease shows while it lives.
class KernelRelease : public Mount {
public:
    explicit KernelRelease(const std::string &release)
        : Mount((vtest::writeFile("/tmp/osrelease", release + "\n"),
                 "mount --bind /tmp/osrelease /proc/sys/kernel/osrelease"),
                "/proc/sys/kernel/osrelease")
    {
    }
};

// An interval timer that sends SIGALRM every 200 microseconds to a handler
// installed without SA_RESTART, so that every slow read or wait of the
// process is interrupted while it lives.
class SignalStorm {
public:
    SignalStorm()
    {
        struct sigaction action = {};
        action.sa_handler = [](int) { received = 1; };
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &saved_);
        const struct itimerval every = {{0, 200}, {0, 200}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~SignalStorm()
    {
        const struct itimerval off = {};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }
    SignalStorm(const SignalStorm &) = delete;
    SignalStorm &operator=(const SignalStorm &) = delete;
    static inline volatile sig_atomic_t received = 0;

private:
    struct sigaction saved_;
};

// SIGCHLD ignored (SIG_IGN, or a handler with SA_NOCLDWAIT) while it lives:
// the kernel then reaps every child, and its exit status is lost.
class ChildSignalIgnored {
public:
    explicit ChildSignalIgnored(bool noWait)
    {
        struct sigaction action = {};
        action.sa_handler = noWait ? SIG_DFL : SIG_IGN;
        action.sa_flags = noWait ? SA_NOCLDWAIT : 0;
        sigemptyset(&action.sa_mask);
        sigaction(SIGCHLD, &action, &saved_);
    }
    ~ChildSignalIgnored() { sigaction(SIGCHLD, &saved_, nullptr); }
    ChildSignalIgnored(const ChildSignalIgnored &) = delete;
    ChildSignalIgnored &operator=(const ChildSignalIgnored &) = delete;

private:
    struct sigaction saved_;
};

inline void setKerberosSupport(bool on)
{
    vtest::writeFile("/etc.defaults/vekoinfo.conf", std::string("supportNFSKerberos=") + (on ? "yes" : "no") + "\n");
}

} // namespace ktest

#endif
